// Tab completion at the prompt: which words it offers where.
#include "tools/qorrun/completion.h"

#include <gtest/gtest.h>

namespace qorrun {
namespace {

using Words = std::vector<std::string>;

TEST(Completion, OffersKeywordsFilesAndSwitchNamesWhereEachFits) {
  const Words files = {"Data", "Dump", "Other"};
  const struct {
    const char* before;
    // Length of the unfinished word at the end of before, without the quote or slash that opens
    // it: "fileb" after a quote counts 5, and a trailing space gives 0.
    size_t wordLength;
    // Compared as a vector, so the order counts as well as the words.
    Words candidates;
    const char* after;
  } cases[] = {
      {"nex", 3, {"next"}, " "},
      {"c", 1, {"cat", "clear", "close", "copy", "create"}, " "},
      {"next D", 1, {"Data", "Dump"}, " "},
      {"next ", 0, {"Data", "Dump", "Other"}, " "},
      {"repeat 3 next O", 1, {"Other"}, " "},
      {"repeat pre", 3, {"previous"}, " "},
      {"send Data \"fileb", 5, {"FILEBUFFERS"}, "="},
      {"send Data \"",
       0,
       {"CLIP", "CTRLZISEOF", "ENDOFRECORD", "FILEBUFFERS", "QUICKSCAN", "TAB"},
       "="},
      {"file F name=\"x\" driver=\"/ENDOFRECORD=1,10 /c", 1, {"CLIP", "CTRLZISEOF"}, "="},
      // A file's name is not a keyword; print takes no file; nothing fits a third word.
      {"file D", 1, {}, ""},
      {"print D", 1, {}, ""},
      {"get Data 1", 1, {}, ""},
      {"zz", 2, {}, " "},
  };
  for (const auto& c : cases) {
    const Completion got = complete(c.before, files);
    EXPECT_EQ(got.wordLength, c.wordLength) << c.before;
    EXPECT_EQ(got.candidates, c.candidates) << c.before;
    // With no candidates, after is not compared, so the " " in the "zz" row and the "" in the
    // "file D" row both pass.
    if (!c.candidates.empty()) {
      EXPECT_EQ(got.after, c.after) << c.before;
    }
  }
}

TEST(Completion, CommonStartOfTheCandidates) {
  EXPECT_EQ(commonStart({"CLIP", "CTRLZISEOF"}), "C");
  // All three words count: "prop" and "propc" share four letters, but "previous" differs at the
  // third, which leaves "pr".
  EXPECT_EQ(commonStart({"previous", "prop", "propc"}), "pr");
  // An empty list has no first word to start from and must give empty text.
  EXPECT_EQ(commonStart({}), "");
}

}  // namespace
}  // namespace qorrun
