// Appends crossed with everything around them: two or three declarations of one file (one of
// them, often, in a second process), each opened with a random access and sharing code (the
// host refuses what does not go together), random switches and start files, and a random mix
// of ADD, APPEND, FLUSH, CLOSE and reopen, NEXT, PREVIOUS and switches sent meanwhile. Whatever the
// mix, every line whose ADD answered 0 and whose FLUSH or CLOSE then answered 0 must be in the
// final file exactly once, as its own record, and a sequential read from the start must return it.
// Seeded and bounded; a failure prints the shortest sequence that still fails.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/file_statements.h"
#include "reliability_support.h"

namespace reliability {
namespace {

constexpr uint32_t kRecordLength = 8;
// The scenarios CI runs (seeds 1 to this); QOR_APPENDS_SCENARIOS runs more for a longer search.
constexpr uint32_t kScenarios = 1000;
constexpr int kMostSteps = 24;

enum class Op { add, append, flush, reopen, next, previous, send };

// The switches a step may send while the file is open (its mode names one).
const char* const kSent[] = {"QUICKSCAN=ON", "QUICKSCAN=OFF", "FILEBUFFERS=1", "FILEBUFFERS=4"};

struct Step {
  int who;
  Op op;
  int32_t mode;  // for reopen; for send, which switch
};

struct Scenario {
  std::string start;
  std::string marker;  // the ENDOFRECORD value
  bool ctrlZIsEof;
  std::vector<std::string> switches;  // per declaration
  std::vector<int32_t> modes;         // the first open's
  bool remote;                        // the last declaration lives in a second process
  std::vector<Step> steps;
};

// Markers of 1 to 4 bytes, several ending with a Ctrl-Z. (Not one made of a repeated byte such
// as 26,26: a line left unended after half of it cannot be ended without the marker being found
// one byte early.)
const char* const kMarkers[] = {"2,13,10", "1,10",       "1,26",      "2,13,26",
                                "2,10,26", "3,13,10,26", "3,13,26,26"};

std::string markerBytes(const std::string& value) {
  std::string bytes;
  std::stringstream in(value);
  std::string part;
  std::getline(in, part, ',');
  while (std::getline(in, part, ',')) bytes += static_cast<char>(std::stoi(part));
  return bytes;
}

int32_t randomMode(std::mt19937& random) {
  static const int32_t sharings[] = {0x40, 0x40, 0x00, 0x30, 0x20, 0x10};
  const int32_t access = std::uniform_int_distribution<int32_t>(0, 5)(random);
  return sharings[random() % 6] | (access >= 3 ? 2 : access == 0 ? 0 : access == 1 ? 1 : 2);
}

Scenario makeScenario(uint32_t seed) {
  std::mt19937 random(seed);
  Scenario s;
  s.marker = kMarkers[random() % std::size(kMarkers)];
  s.ctrlZIsEof = random() % 4 != 0;
  const std::string m = markerBytes(s.marker);
  const std::string z(1, char{26});
  const std::string starts[] = {"", "X" + m, "X", "X" + m + z + z + z, z + z, "X" + z, "X" + m + z};
  s.start = starts[random() % 7];
  const int declarations = 2 + static_cast<int>(random() % 2);
  s.remote = random() % 2 == 0;
  static const char* const quickScans[] = {"", "/QUICKSCAN=ON", "/QUICKSCAN=OFF"};
  static const char* const windows[] = {"", "", "/FILEBUFFERS=1", "/FILEBUFFERS=4"};
  for (int i = 0; i < declarations; ++i) {
    s.switches.push_back(std::string(quickScans[random() % 3]) + windows[random() % 4]);
    s.modes.push_back(randomMode(random));
  }
  const int steps = 4 + static_cast<int>(random() % (kMostSteps - 3));
  for (int i = 0; i < steps; ++i) {
    Step step{static_cast<int>(random() % declarations), Op::add, 0};
    const uint32_t roll = random() % 13;
    step.op = roll < 4    ? Op::add
              : roll < 6  ? Op::append
              : roll < 8  ? Op::flush
              : roll < 9  ? Op::reopen
              : roll < 11 ? Op::next
              : roll < 12 ? Op::previous
                          : Op::send;
    if (step.op == Op::reopen) step.mode = randomMode(random);
    if (step.op == Op::send) step.mode = static_cast<int32_t>(random() % std::size(kSent));
    s.steps.push_back(step);
  }
  return s;
}

std::string driverString(const Scenario& s, int who) {
  return "/ENDOFRECORD=" + s.marker + (s.ctrlZIsEof ? "" : "/CTRLZISEOF=OFF") + s.switches[who];
}

// One statement on a declaration; the record to write is given for ADD and APPEND.
int32_t perform(Declared& file, Op op, int32_t mode, const std::string& text) {
  switch (op) {
    case Op::add:
      file.setRecord(text);
      Qor$FILE_ADD(file.get());
      break;
    case Op::append:
      file.setRecord(text);
      Qor$FILE_APPEND(file.get());
      break;
    case Op::flush:
      Qor$FILE_FLUSH(file.get());
      break;
    case Op::reopen:
      Qor$FILE_CLOSE(file.get());
      if (Qor$ERRORCODE() != 0) return Qor$ERRORCODE();
      Qor$FILE_OPEN(file.get(), mode);
      break;
    case Op::next:
      Qor$FILE_NEXT(file.get());
      break;
    case Op::previous:
      Qor$FILE_PREV(file.get());
      break;
    case Op::send:
      Qor$FILE_SEND(file.get(), kSent[mode]);
      popText();
      break;
  }
  return Qor$ERRORCODE();
}

// A declaration served by a second process, driven over two pipes one statement at a time.
struct Request {
  int32_t op;  // -1 opens with mode, -2 closes, -3 ends the process
  int32_t mode;
  char text[kRecordLength];
};

class Remote {
 public:
  Remote(const std::string& path, const std::string& switches) {
    if (pipe(requests_) != 0 || pipe(replies_) != 0) return;
    pid_ = spawn([&] {
      close(requests_[1]);
      close(replies_[0]);
      Declared file(path, kRecordLength, switches);
      Request request{};
      while (read(requests_[0], &request, sizeof request) == sizeof request) {
        int32_t answer = 0;
        if (request.op == -3) break;
        if (request.op == -1) {
          Qor$FILE_OPEN(file.get(), request.mode);
          answer = Qor$ERRORCODE();
        } else if (request.op == -2) {
          Qor$FILE_CLOSE(file.get());
          answer = Qor$ERRORCODE();
        } else {
          answer = perform(file, static_cast<Op>(request.op), request.mode,
                           std::string(request.text, kRecordLength));
        }
        if (write(replies_[1], &answer, sizeof answer) != sizeof answer) break;
      }
      Qor$FILE_RELEASE(file.get());
      return 0;
    });
    close(requests_[0]);
    close(replies_[1]);
  }
  ~Remote() {
    Request quit{-3, 0, {}};
    if (write(requests_[1], &quit, sizeof quit) != sizeof quit) {
    }
    close(requests_[1]);
    close(replies_[0]);
    exitCodeOf(pid_);
  }
  int32_t ask(int32_t op, int32_t mode, const std::string& text = "") {
    Request request{op, mode, {}};
    std::fill(std::begin(request.text), std::end(request.text), ' ');
    std::copy_n(text.begin(), std::min<size_t>(text.size(), kRecordLength), request.text);
    int32_t answer = -1;
    if (write(requests_[1], &request, sizeof request) != sizeof request ||
        read(replies_[0], &answer, sizeof answer) != sizeof answer) {
      return -1;
    }
    return answer;
  }

 private:
  int requests_[2] = {-1, -1};
  int replies_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// Runs the scenario on a fresh file; answers what went wrong, or "" when the rule held.
std::string run(const Scenario& s, const std::string& path) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << s.start;
  }
  const int count = static_cast<int>(s.modes.size());
  const int local = s.remote ? count - 1 : count;
  std::vector<std::unique_ptr<Declared>> files;
  for (int i = 0; i < local; ++i) {
    files.push_back(std::make_unique<Declared>(path, kRecordLength, driverString(s, i)));
  }
  std::unique_ptr<Remote> remote;
  if (s.remote) remote = std::make_unique<Remote>(path, driverString(s, count - 1));

  auto act = [&](int who, Op op, int32_t mode, const std::string& text) {
    if (who < local) return perform(*files[who], op, mode, text);
    return remote->ask(static_cast<int32_t>(op), mode, text);
  };
  auto open = [&](int who, int32_t mode) {
    if (who < local) {
      Qor$FILE_OPEN(files[who]->get(), mode);
      return Qor$ERRORCODE();
    }
    return remote->ask(-1, mode);
  };
  auto closeOne = [&](int who) {
    if (who < local) {
      Qor$FILE_CLOSE(files[who]->get());
      return Qor$ERRORCODE();
    }
    return remote->ask(-2, 0);
  };

  std::vector<std::vector<std::string>> pending(count);
  std::vector<std::string> confirmed;
  auto settle = [&](int who, int32_t answer) {
    if (answer == 0) confirmed.insert(confirmed.end(), pending[who].begin(), pending[who].end());
    pending[who].clear();
  };
  for (int i = 0; i < count; ++i) open(i, s.modes[i]);
  int serial = 0;
  for (const Step& step : s.steps) {
    const std::string text =
        "L" + std::to_string(1000 + serial++) + static_cast<char>('a' + step.who);
    const int32_t answer = act(step.who, step.op, step.mode, text);
    if ((step.op == Op::add || step.op == Op::append) && answer == 0) {
      pending[step.who].push_back(text);
    }
    if (step.op == Op::flush || step.op == Op::reopen) settle(step.who, answer);
  }
  for (int i = 0; i < count; ++i) settle(i, closeOne(i));
  remote.reset();
  files.clear();

  // The file as the driver reads it, from the start.
  std::map<std::string, int> read;
  {
    Declared reader(path, kRecordLength, driverString(s, 0));
    Qor$FILE_OPEN(reader.get(), 0x40);
    if (Qor$ERRORCODE() != 0) return "the final file cannot be opened";
    Qor$FILE_SETf(reader.get());
    for (int guard = 0; guard < 1000; ++guard) {
      Qor$FILE_NEXT(reader.get());
      if (Qor$ERRORCODE() != 0) break;
      ++read[reader.record()];
    }
    Qor$FILE_CLOSE(reader.get());
    Qor$FILE_RELEASE(reader.get());
  }
  const std::string bytes = diskBytes(path);
  for (const std::string& text : confirmed) {
    size_t copies = 0;
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
      ++copies;
    }
    if (copies != 1 || read[text] != 1) {
      std::ostringstream why;
      why << text << ": " << copies << " copies in the file, read " << read[text]
          << " times; the file: ";
      for (const char c : bytes) {
        if (c >= 32 && c < 127) {
          why << c;
        } else {
          why << "\\" << static_cast<int>(static_cast<unsigned char>(c));
        }
      }
      return why.str();
    }
  }
  return "";
}

std::string describe(const Scenario& s) {
  static const char* const names[] = {"add",  "append",   "flush", "reopen",
                                      "next", "previous", "send"};
  std::ostringstream text;
  text << "start " << testing::PrintToString(s.start) << ", marker " << s.marker
       << (s.ctrlZIsEof ? "" : ", Ctrl-Z as data") << (s.remote ? ", last in a second process" : "")
       << "\n";
  for (size_t i = 0; i < s.modes.size(); ++i) {
    text << "  " << static_cast<char>('a' + i) << ": open 0x" << std::hex << s.modes[i] << std::dec
         << " " << s.switches[i] << "\n";
  }
  for (const Step& step : s.steps) {
    text << "  " << static_cast<char>('a' + step.who) << " " << names[static_cast<int>(step.op)];
    if (step.op == Op::reopen) text << " 0x" << std::hex << step.mode << std::dec;
    if (step.op == Op::send) text << " " << kSent[step.mode];
    text << "\n";
  }
  return text.str();
}

TEST(AppendsProperty, EveryConfirmedLineIsInTheFileOnceAndReadsBack) {
  ScratchFolder folder;
  const std::string path = folder.write("appends.txt", "");
  const char* more = std::getenv("QOR_APPENDS_SCENARIOS");
  const uint32_t scenarios =
      more ? static_cast<uint32_t>(std::strtoul(more, nullptr, 10)) : kScenarios;
  int failures = 0;
  for (uint32_t seed = 1; seed <= scenarios && failures < 3; ++seed) {
    Scenario scenario = makeScenario(seed);
    std::string why = run(scenario, path);
    if (why.empty()) continue;
    ++failures;
    // The shortest sequence that still fails: steps dropped one at a time while it does.
    for (bool shorter = true; shorter;) {
      shorter = false;
      for (size_t i = 0; i < scenario.steps.size(); ++i) {
        Scenario trial = scenario;
        trial.steps.erase(trial.steps.begin() + static_cast<long>(i));
        const std::string trialWhy = run(trial, path);
        if (!trialWhy.empty()) {
          scenario = trial;
          why = trialWhy;
          shorter = true;
          break;
        }
      }
    }
    ADD_FAILURE() << "seed " << seed << ": " << why << "\n" << describe(scenario);
  }
}

}  // namespace
}  // namespace reliability
