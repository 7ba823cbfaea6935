// What Tab completes at the prompt: statement keywords, declared files and switch names, from
// the text before the cursor. Pure, so the rules are tested without a terminal.
#pragma once

#include <string>
#include <vector>

namespace qorrun {

struct Completion {
  size_t wordLength = 0;                // the bytes before the cursor the candidates replace
  std::vector<std::string> candidates;  // whole words, sorted; empty: nothing fits
  std::string after;                    // what follows a single candidate (" " or "=")
};

// The first word: the statement keywords. After a keyword that names a file (and after
// `repeat [N]` as at the start): the declared files. Inside the text of `send F "..."` and of
// a `driver="..."` after a slash: the switch names, in any case.
Completion complete(const std::string& beforeCursor, const std::vector<std::string>& files);

// The longest start the candidates share.
std::string commonStart(const std::vector<std::string>& candidates);

}  // namespace qorrun
