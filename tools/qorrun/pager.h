// Paging long text on a terminal (the prompt's `help`): through $PAGER, or a small pager of
// the runner's own.
#pragma once

#include <string>

namespace qorrun {

// Shows text a screen at a time when standard input and output are a terminal and the text is
// longer than the screen: through $PAGER when it is set and not empty (run by the shell, as
// other programs run it), else a pager of its own (space: the next screen, Enter: the next
// line, q: the rest is skipped; a stop signal skips it too). Answers false when it did not
// page: the caller prints the text as usual.
bool pageOnTerminal(const std::string& text);

}  // namespace qorrun
