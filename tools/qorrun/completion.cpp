// Tab completion at the prompt.
#include "tools/qorrun/completion.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "engine/switches_reading.h"
#include "tools/qorrun/operation_statements.h"
#include "tools/qorrun/script_parser.h"

namespace qorrun {

namespace {

// Works out what Tab can offer from the text before the cursor. complete() splits that text at its
// last blank into the word being typed and the words before it, chooses a single list from them,
// and has matching() filter and sort it. The result's wordLength counts just the bytes a candidate
// replaces, which can be fewer than the whole word. commonStart() reduces several candidates to
// the part they agree on.
bool startsWithIgnoringCase(const std::string& word, const std::string& start) {
  if (start.size() > word.size()) return false;
  for (size_t i = 0; i < start.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(word[i])) !=
        std::toupper(static_cast<unsigned char>(start[i]))) {
      return false;
    }
  }
  return true;
}

Completion matching(const std::vector<std::string>& words, const std::string& start,
                    const char* after) {
  Completion completion;
  completion.wordLength = start.size();
  for (const std::string& word : words) {
    if (startsWithIgnoringCase(word, start)) completion.candidates.push_back(word);
  }
  std::sort(completion.candidates.begin(), completion.candidates.end());
  completion.after = after;
  return completion;
}

std::vector<std::string> switchNameList() {
  std::vector<std::string> list;
  for (const engine::SwitchRow& row : engine::kSwitches) list.push_back(row.name);
  return list;
}

// The statements whose second word is a declared file.
bool takesFile(const std::string& keyword) {
  static const char* const kOthers[] = {"op", "record", "fill", "field", "show", "import", "map"};
  if (findOperationStatement(keyword) != nullptr) return true;
  return std::find(std::begin(kOthers), std::end(kOthers), keyword) != std::end(kOthers);
}

// The empty check matters because all_of answers true for an empty word.
bool isNumber(const std::string& word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

}  // namespace

Completion complete(const std::string& beforeCursor, const std::vector<std::string>& files) {
  const size_t blank = beforeCursor.find_last_of(" \t");
  const std::string word =
      blank == std::string::npos ? beforeCursor : beforeCursor.substr(blank + 1);
  std::vector<std::string> words;
  // The word being typed stays out of `words`: `repeat 3 sh` gives {repeat, 3}, which the step
  // below empties, so `sh` is matched against the statement keywords.
  std::istringstream split(beforeCursor.substr(0, blank == std::string::npos ? 0 : blank));
  for (std::string w; split >> w;) words.push_back(w);
  // `repeat N STATEMENT` and `repeat STATEMENT ...` complete STATEMENT as a line of its own.
  if (!words.empty() && words[0] == "repeat") {
    words.erase(words.begin());
    if (!words.empty() && isNumber(words[0])) words.erase(words.begin());
  }
  // Switch names: after the quote of a send's text, after a slash in a driver string.
  const bool inSend = words.size() == 2 && words[0] == "send" && word.rfind('"', 0) == 0;
  const bool inDriverString =
      beforeCursor.find("driver=\"") != std::string::npos && word.find('/') != std::string::npos;
  if (inSend || inDriverString) {
    // Neither search can fail: inSend requires a leading quote, inDriverString a slash. For `send
    // F "ab` the cut is 1, so only `ab` is matched and replaced and the quote stays.
    const size_t cut = word.find_last_of(inSend ? "\"" : "/") + 1;
    return matching(switchNameList(), word.substr(cut), "=");
  }
  if (words.empty()) return matching(statementKeywords(), word, " ");
  if (words.size() == 1 && takesFile(words[0])) return matching(files, word, " ");
  return Completion{word.size(), {}, ""};
}

// Compares exact bytes although matching() ignores case, so the result can be shorter than the
// typed word: `Ab` and `aB` share nothing.
std::string commonStart(const std::vector<std::string>& candidates) {
  if (candidates.empty()) return "";
  std::string start = candidates[0];
  for (const std::string& candidate : candidates) {
    size_t same = 0;
    while (same < start.size() && same < candidate.size() && start[same] == candidate[same]) ++same;
    // The start only ever shrinks: `field` then `fill` leaves `fi`.
    start.resize(same);
  }
  return start;
}

}  // namespace qorrun
