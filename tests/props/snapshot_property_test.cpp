// A randomised search over snapshots (fixed seeds, bounded, no timing): for a random file,
// open mode, switches and record length, a random prefix P, a wander W that writes nothing
// and a continuation Q, "P; SNAPSHOT; W; RESTORE; Q" must answer every statement of Q as
// "P; Q" does and leave the same bytes in the file. A failure prints the shortest sequence
// found by dropping statements one at a time while it still fails.
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry_fixture.h"

namespace {

enum class Kind {
  open,
  close,
  next,
  previous,
  get,
  set,
  setPointer,
  reset,
  reget,
  lock,
  unlock,
  pointer,
  bytes,
  eof,
  put,  // Q and P only: they write
  add,
};

struct Step {
  Kind kind;
  uint32_t number;   // a pointer, or the open mode
  std::string text;  // what PUT and ADD write
};

struct Setting {
  std::string contents;
  std::string driverString;
  uint32_t recordLength;
  int32_t mode;
};

std::string describe(const Step& step) {
  static const char* const kNames[] = {"open",  "close", "next",  "previous", "get",    "set",
                                       "set",   "reset", "reget", "lock",     "unlock", "pointer",
                                       "bytes", "eof",   "put",   "add"};
  std::ostringstream out;
  out << kNames[static_cast<int>(step.kind)];
  switch (step.kind) {
    case Kind::open:
      out << " 0x" << std::hex << step.number;
      break;
    case Kind::get:
    case Kind::setPointer:
    case Kind::reset:
    case Kind::reget:
      out << " " << step.number;
      break;
    case Kind::put:
    case Kind::add:
      out << " \"" << step.text << "\"";
      break;
    default:
      break;
  }
  return out.str();
}

std::string escaped(const std::string& bytes) {
  std::ostringstream out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out << "\\r";
    } else if (c == '\n') {
      out << "\\n";
    } else if (c < 32 || c > 126) {
      out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    } else {
      out << c;
    }
  }
  return out.str();
}

// Runs one statement; answers what a program sees of it: the error, the result of a query and
// the record buffer.
std::string run(HostFile* file, const Step& step) {
  static char position[4];
  auto pushPosition = [&] {
    for (int i = 0; i < 4; ++i) position[i] = static_cast<char>(step.number >> (8 * i));
    Qor$PushString(position, 4);
    Qor$StackHeap();
  };
  auto fill = [&] {
    std::string record = step.text;
    record.resize(file->hostRecordLength, ' ');
    std::memcpy(file->hostRecordBuffer, record.data(), file->hostRecordLength);
  };
  EntryResult result = 0;
  switch (step.kind) {
    case Kind::open:
      Qor$FILE_OPEN(file, static_cast<int32_t>(step.number));
      break;
    case Kind::close:
      Qor$FILE_CLOSE(file);
      break;
    case Kind::next:
      Qor$FILE_NEXT(file);
      break;
    case Kind::previous:
      Qor$FILE_PREV(file);
      break;
    case Kind::get:
      Qor$FILE_GETfl(file, step.number);
      break;
    case Kind::set:
      Qor$FILE_SETf(file);
      break;
    case Kind::setPointer:
      Qor$FILE_SETfl(file, step.number);
      break;
    case Kind::reset:
      pushPosition();
      Qor$FILE_RESETf(file);
      break;
    case Kind::reget:
      pushPosition();
      Qor$FILE_REGETf(file);
      break;
    case Kind::lock:
      Qor$FILE_LOCKf(file);
      break;
    case Kind::unlock:
      Qor$FILE_UNLOCK(file);
      break;
    case Kind::pointer:
      result = Qor$FILE_POINTER(file);
      break;
    case Kind::bytes:
      result = Qor$FILE_BYTES(file);
      break;
    case Kind::eof:
      result = Qor$FILE_EOF(file);
      break;
    case Kind::put:
      fill();
      Qor$FILE_PUT(file);
      break;
    case Kind::add:
      fill();
      Qor$FILE_ADD(file);
      break;
  }
  std::ostringstream out;
  out << describe(step) << " -> " << Qor$ERRORCODE() << " result " << result << " record \""
      << escaped(std::string(file->hostRecordBuffer, file->hostRecordLength)) << "\"";
  return out.str();
}

struct Sequence {
  Setting setting;
  std::vector<Step> prefix, wander, rest;
};

struct Outcome {
  std::vector<std::string> answers;  // of the continuation
  std::string bytes;                 // the file afterwards
  bool operator==(const Outcome&) const = default;
};

Outcome play(const Sequence& sequence, bool withSnapshot) {
  ScratchFolder scratch(true);  // in memory: every CLOSE syncs the file
  const std::string path = scratch.write("f.txt", sequence.setting.contents);
  host::FileDeclaration declaration = textFile(path, sequence.setting.recordLength);
  declaration.driverString = sequence.setting.driverString;
  Outcome outcome;
  {
    Declared file(declaration);
    for (const Step& step : sequence.prefix) run(file.get(), step);
    Slot handle = 0;
    if (withSnapshot) {
      handle = static_cast<Slot>(statement(file.get(), op::SNAPSHOT, {0}));
      for (const Step& step : sequence.wander) run(file.get(), step);
      statement(file.get(), op::RESTORE, {handle, 1});
      outcome.answers.push_back("restore -> " + std::to_string(Qor$ERRORCODE()));
    } else {
      outcome.answers.push_back("restore -> 0");
    }
    for (const Step& step : sequence.rest) outcome.answers.push_back(run(file.get(), step));
    Qor$FILE_CLOSE(file.get());
    if (handle != 0) statement(file.get(), op::FREESNAPSHOT, {handle});
  }
  outcome.bytes = scratch.bytes("f.txt");
  return outcome;
}

bool holds(const Sequence& sequence) {
  return play(sequence, true) == play(sequence, false);
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  Sequence sequence() {
    Sequence s;
    s.setting = setting();
    const uint32_t length = static_cast<uint32_t>(s.setting.contents.size());
    if (below(5) != 0) s.prefix.push_back({Kind::open, static_cast<uint32_t>(s.setting.mode), ""});
    // A NEXT or PREVIOUS that the host refuses for want of a sequence (none since the open)
    // is left out of P: the restore hands its position to the dispatcher, which then starts
    // the sequence there, by design, where the program without the snapshot has none.
    bool sequence = false;
    for (int i = below(6); i > 0; --i) {
      Step next = step(length, true);
      const bool reads = next.kind == Kind::next || next.kind == Kind::previous;
      if (reads && !sequence) next = {Kind::set, 0, ""};
      sequence = (sequence && next.kind != Kind::close) || next.kind == Kind::set ||
                 next.kind == Kind::setPointer || next.kind == Kind::reset;
      s.prefix.push_back(next);
      if (next.kind == Kind::close) reopen(s.setting.mode, s.prefix);
    }
    for (int i = 1 + below(6); i > 0; --i) wander(length, s.wander);
    for (int i = 1 + below(6); i > 0; --i) {
      s.rest.push_back(step(length, true));
      if (s.rest.back().kind == Kind::close) reopen(s.setting.mode, s.rest);
    }
    return s;
  }

 private:
  int below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  // A close is mostly followed by an open with the declaration's mode.
  void reopen(int32_t mode, std::vector<Step>& out) {
    if (below(3) != 0) out.push_back({Kind::open, static_cast<uint32_t>(mode), ""});
  }

  Setting setting() {
    static const char* const kMarkers[] = {"", "/ENDOFRECORD=1,10", "/ENDOFRECORD=1,13",
                                           "/ENDOFRECORD=2,10,13", "/ENDOFRECORD=2,13,26"};
    static const char* const kEnds[] = {"\r\n", "\n", "\r", "\n\r", "\r\x1a"};
    static const int32_t kModes[] = {0x42, 0x22, 0x12, 0x02, 0x40, 0x20, 0x32};
    Setting setting;
    const int marker = below(5);
    for (int line = below(6); line > 0; --line) {
      for (int i = 1 + below(5); i > 0; --i) setting.contents += static_cast<char>('a' + below(4));
      setting.contents += below(6) == 0 ? kEnds[below(5)] : kEnds[marker];
    }
    if (below(4) == 0) setting.contents += "zz";  // a last line without its marker
    if (below(5) == 0) setting.contents += std::string(1 + below(2), '\x1a');
    setting.driverString = kMarkers[marker];
    if (below(3) == 0) setting.driverString += below(2) ? "/QUICKSCAN=ON" : "/QUICKSCAN=OFF";
    if (below(4) == 0) setting.driverString += "/FILEBUFFERS=1";
    if (below(4) == 0) setting.driverString += "/CTRLZISEOF=OFF";
    setting.recordLength = 2 + static_cast<uint32_t>(below(6));
    setting.mode = kModes[below(7)];
    return setting;
  }

  uint32_t pointer(uint32_t length) {
    return static_cast<uint32_t>(below(static_cast<int>(length) + 3));
  }

  std::string text() {
    std::string text;
    for (int i = below(5); i > 0; --i) text += static_cast<char>('A' + below(4));
    return text;
  }

  Step step(uint32_t length, bool writes) {
    const int kinds = writes ? 16 : 14;
    const auto kind = static_cast<Kind>(1 + below(kinds - 1));
    switch (kind) {
      case Kind::get:
      case Kind::setPointer:
      case Kind::reset:
      case Kind::reget:
        return {kind, pointer(length), ""};
      case Kind::put:
      case Kind::add:
        return {kind, 0, text()};
      default:
        return {kind, 0, ""};
    }
  }

  // A wander writes nothing; it may close and reopen with the mode of the open, and locks and
  // unlocks in pairs.
  void wander(uint32_t length, std::vector<Step>& out) {
    switch (below(8)) {
      case 0:
        out.push_back({Kind::close, 0, ""});
        if (below(3) != 0) out.push_back({Kind::open, 0, ""});  // the mode is filled in below
        break;
      case 1:
        out.push_back({Kind::lock, 0, ""});
        out.push_back(step(length, false));
        out.push_back({Kind::unlock, 0, ""});
        break;
      default:
        out.push_back(step(length, false));
        break;
    }
  }

  std::mt19937 random_;
};

// Drops statements one at a time, from every part, while the sequence still fails.
Sequence shortest(Sequence failing) {
  for (bool shorter = true; shorter;) {
    shorter = false;
    for (std::vector<Step>* part : {&failing.prefix, &failing.wander, &failing.rest}) {
      for (size_t i = 0; i < part->size();) {
        Sequence trial = failing;
        std::vector<Step>& trialPart = part == &failing.prefix   ? trial.prefix
                                       : part == &failing.wander ? trial.wander
                                                                 : trial.rest;
        trialPart.erase(trialPart.begin() + static_cast<std::ptrdiff_t>(i));
        if (!holds(trial)) {
          failing = trial;
          shorter = true;
        } else {
          ++i;
        }
      }
    }
  }
  return failing;
}

std::string report(const Sequence& s) {
  std::ostringstream out;
  out << "file \"" << escaped(s.setting.contents) << "\" record " << s.setting.recordLength
      << " driver \"" << s.setting.driverString << "\"\n";
  for (const Step& step : s.prefix) out << "  P: " << describe(step) << "\n";
  out << "  snapshot\n";
  for (const Step& step : s.wander) out << "  W: " << describe(step) << "\n";
  out << "  restore\n";
  for (const Step& step : s.rest) out << "  Q: " << describe(step) << "\n";
  const Outcome with = play(s, true);
  const Outcome without = play(s, false);
  for (size_t i = 0; i < with.answers.size() || i < without.answers.size(); ++i) {
    const std::string a = i < with.answers.size() ? with.answers[i] : "-";
    const std::string b = i < without.answers.size() ? without.answers[i] : "-";
    out << (a == b ? "    " : "  * ") << a << (a == b ? "" : "   (without: " + b + ")") << "\n";
  }
  out << "  file with the snapshot \"" << escaped(with.bytes) << "\", without \""
      << escaped(without.bytes) << "\"\n";
  return out.str();
}

TEST(SnapshotProperty, AWanderBetweenSnapshotAndRestoreChangesNothingThatFollows) {
  constexpr uint32_t kSeeds = 200;
  constexpr int kSequencesPerSeed = 50;
  int ran = 0;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    Generator generator(seed);
    for (int n = 0; n < kSequencesPerSeed; ++n) {
      Sequence s = generator.sequence();
      // A reopen in the wander uses the mode the file was opened with.
      for (Step& step : s.wander) {
        if (step.kind == Kind::open) step.number = static_cast<uint32_t>(s.setting.mode);
      }
      ++ran;
      if (!holds(s)) {
        ADD_FAILURE() << "seed " << seed << ", sequence " << n << ":\n" << report(shortest(s));
        return;
      }
    }
  }
  RecordProperty("sequences", ran);
}

}  // namespace
