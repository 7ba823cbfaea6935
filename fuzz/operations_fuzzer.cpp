// Random operation sequences through the entry function: two declarations of one file (so
// that sharing, the write hold and the lock byte meet a second handle), each statement chosen
// by the input with its arguments, the record buffer's bytes, switch commands, driver strings
// and snapshots. Checked here besides the sanitizers' faults:
//  - no statement ends in a processor fault (error 90: the protected frame caught a crash);
//  - the string stack holds exactly what the statements leave on it (nothing is lost or
//    left behind);
//  - a record that GET has just read by its pointer has that pointer (POINTER).
// The clock and the lock pause are the test's own, so a timed LOCK does not wait.
//
// Input: record size, attribute bits, the file's first bytes, two driver strings, then one
// statement per step: a selector byte and the arguments it takes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/registration.h"
#include "fuzz_support.h"
#include "host/clock.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/host_file.h"
#include "host/operations.h"
#include "host/string_stack.h"
#include "host/ui/front_end.h"

namespace {

constexpr uint32_t kLongestRecord = 64;
constexpr int32_t kFault = 90;
constexpr int kMostSteps = 200;
constexpr int32_t kModes[] = {0x00, 0x02, 0x12, 0x22, 0x42, 0x40, 0x20, 0x01, 0x32, 0x41};
// Codes sent as raw calls with zero slots: every code the driver knows or refuses, except
// those whose slots must hold real handles (snapshots, keys: sent below with real ones or
// not at all) and those that would wait for a person (the import's file dialog).
constexpr int32_t kRawCodes[] = {2,  3,   14,  18,  19,  22,  23,  26,  27,  32,  35,  39, 52,
                                 57, 73,  74,  78,  79,  80,  82,  88,  91,  92,  93,  95, 96,
                                 97, 100, 103, 105, 106, 107, 108, 113, 120, 127, 128, -1};
// Text arguments of the raw codes that take them (the host pushes B first, then A).
bool takesA(int32_t code) {
  return code == 78 || code == 79 || code == 88 || code == 97;
}
bool takesB(int32_t code) {
  return code == 78;
}
bool leavesText(int32_t code) {
  return code == 23 || code == 79 || code == 96;
}

int32_t fakeClock = 0;

[[noreturn]] void fail(const char* what, int step, int32_t detail) {
  std::fprintf(stderr, "step %d: %s (%d)\n", step, what, detail);
  std::abort();
}

std::string scratchPath(const char* name) {
  return fuzz::scratchFolder() + "/" + name;
}

void popAndDrop() {
  HostString text{nullptr, 0};
  Qor$PopTemp(&text);
  if (text.text) Qor$freestr(text.text);
}

class Run {
 public:
  Run(fuzz::Input& input) : input_(input) {}

  void step(int number) {
    const int32_t depth = Qor$StackDepth();
    HostFile* file = input_.byte() & 1 ? b_ : a_;
    const uint8_t choice = input_.byte();
    bool pushesText = false;
    switch (choice % 40) {
      case 0:
        Qor$FILE_OPEN(file, kModes[input_.byte() % 10]);
        break;
      case 1:
        Qor$FILE_SHARE(file, kModes[input_.byte() % 10]);
        break;
      case 2:
        Qor$FILE_CLOSE(file);
        break;
      case 3:
        Qor$FILE_CREATE(file);
        break;
      case 4:
        Qor$FILE_ADD(file);
        break;
      case 5:
        Qor$FILE_APPEND(file);
        break;
      case 6:
        Qor$FILE_ADDl(file, length());
        break;
      case 7:
        Qor$FILE_APPENDl(file, length());
        break;
      case 8:
        Qor$FILE_PUT(file);
        break;
      case 9:
        Qor$FILE_PUTp(file, pointer());
        break;
      case 10:
        Qor$FILE_PUTpl(file, pointer(), length());
        break;
      case 11: {
        const uint32_t at = pointer();
        Qor$FILE_GETfl(file, at);
        if (Qor$ERRORCODE() == 0 && at != 0 && Qor$FILE_POINTER(file) != at) {
          fail("POINTER after GET is not the pointer read", number, static_cast<int32_t>(at));
        }
        break;
      }
      case 12:
        Qor$FILE_GETfll(file, pointer(), length());
        break;
      case 13:
        Qor$FILE_NEXT(file);
        break;
      case 14:
        Qor$FILE_PREV(file);
        break;
      case 15:
        Qor$FILE_SETf(file);
        break;
      case 16:
        Qor$FILE_SETfl(file, pointer());
        break;
      case 17:
      case 18: {
        // A position text of any length, usually the four bytes of a pointer.
        std::string text = input_.text(6);
        Qor$PushString(text.data(), static_cast<int32_t>(text.size()));
        Qor$StackHeap();
        if (choice % 40 == 17) {
          Qor$FILE_RESETf(file);
        } else {
          Qor$FILE_REGETf(file);
        }
        break;
      }
      case 19:
        Qor$FILE_POSITIONf(file);
        pushesText = true;
        break;
      case 20:
        Qor$FILE_POINTER(file);
        break;
      case 21:
        Qor$FILE_BYTES(file);
        break;
      case 22:
        Qor$FILE_EOF(file);
        break;
      case 23:
        // A lock without a time limit waits for as long as the other declaration holds the
        // lock byte, which in one thread is for ever: it is sent only when the other holds
        // nothing.
        if (!holdsLock(file == a_ ? b_ : a_)) Qor$FILE_LOCKf(file);
        break;
      case 24:
        Qor$FILE_LOCKfi(file, static_cast<int32_t>(input_.byte() % 3));
        break;
      case 25:
        Qor$FILE_UNLOCK(file);
        break;
      case 26:
        Qor$FILE_FLUSH(file);
        break;
      case 27:
        Qor$FILE_EMPTY(file);
        break;
      case 28: {
        std::string command = input_.text(40);
        command = command.substr(0, command.find('\0'));
        if (command == "IMPORTFILE") command = "CLEANUP";  // the import asks a person
        Qor$FILE_SEND(file, command.c_str());
        pushesText = true;
        break;
      }
      case 29:
        Qor$FILE_CLEARREC(file, static_cast<int32_t>(input_.byte()) - 1);
        break;
      case 30:
        Qor$FILE_NAME(file);
        pushesText = true;
        break;
      case 31:
        Qor$FILE_RELEASE(file);
        break;
      case 32: {
        const std::string bytes = input_.text(kLongestRecord);
        std::memcpy(file->hostRecordBuffer, bytes.data(),
                    std::min<size_t>(bytes.size(), file->hostRecordLength));
        break;
      }
      case 33: {
        const int32_t code = kRawCodes[input_.byte() % (sizeof kRawCodes / sizeof kRawCodes[0])];
        if (takesB(code)) Qor$PushString("", 0);
        if (takesA(code)) Qor$PushString("x", 1);
        Slot slots[4] = {};
        Qor$FILE_CALL(file, code, slots);
        pushesText = leavesText(code);
        break;
      }
      case 34:
        Qor$FILE_COPY(file, scratchPath("copy.txt").c_str());
        break;
      case 35:
        Qor$FILE_RENAME(file, scratchPath(input_.byte() & 1 ? "ops.txt" : "moved.txt").c_str());
        break;
      case 36:
        Qor$FILE_REMOVE(file);
        break;
      case 37: {
        Slot slots[4] = {static_cast<Slot>(input_.byte())};
        const EntryResult handle = Qor$FILE_CALL(file, op::SNAPSHOT, slots);
        if (handle != 0) snapshots_.push_back(handle);
        break;
      }
      case 38: {
        // A restore locks the file again when it was locked at the snapshot, with a LOCK
        // that waits: sent only when the other declaration holds nothing.
        Slot slots[4] = {snapshot(), static_cast<Slot>(input_.byte() & 1)};
        if (!holdsLock(file == a_ ? b_ : a_)) Qor$FILE_CALL(file, op::RESTORE, slots);
        break;
      }
      case 39: {
        // A property the file answers, or the driver string set through its property.
        if (input_.byte() & 1) {
          std::string value = input_.text(40);
          Qor$FILE_SETPROP(file, "0x7314", 0, value.data(), static_cast<int32_t>(value.size()));
        } else {
          const std::string number = std::to_string(0x7300 + input_.byte());
          Qor$FILE_GETPROP(file, number.c_str(), static_cast<int32_t>(input_.byte()));
          pushesText = true;
        }
        break;
      }
    }
    if (Qor$ERRORCODE() == kFault) fail("a statement ended in a processor fault", number, kFault);
    if (pushesText) {
      if (Qor$StackDepth() != depth + 1) fail("a text answer is missing", number, choice % 40);
      popAndDrop();
    }
    if (Qor$StackDepth() != depth) fail("the string stack is out of balance", number, choice % 40);
  }

  void start() {
    const uint32_t recordSize = 1 + input_.upTo(kLongestRecord - 1);
    const uint8_t attributes = input_.byte();
    const std::string bytes = input_.text(512);
    const std::string driverA = input_.text(40);
    const std::string driverB = input_.text(40);
    std::error_code ignored;
    std::filesystem::remove(scratchPath("moved.txt"), ignored);
    std::filesystem::remove(scratchPath("copy.txt"), ignored);
    fuzz::writeScratchFile("ops.txt", bytes);
    a_ = declare(recordSize, driverA, 0x04 | (attributes & 0x20));
    b_ = declare(recordSize, driverB, attributes & 0x34);
  }

  void finish() {
    for (EntryResult handle : snapshots_) {
      Slot slots[4] = {static_cast<Slot>(handle)};
      Qor$FILE_CALL(a_, op::FREESNAPSHOT, slots);
    }
    host::deleteHostFile(a_);
    host::deleteHostFile(b_);
  }

 private:
  HostFile* declare(uint32_t recordSize, std::string driverString, uint8_t attributes) {
    host::FileDeclaration declaration;
    declaration.name = scratchPath("ops.txt");
    declaration.recordLength = recordSize;
    declaration.driverString = driverString.substr(0, driverString.find('\0'));
    declaration.attributeBits = attributes;
    declaration.driver = &Asc$DrvReg;
    return host::newHostFile(declaration);
  }

  // Mostly pointers into or just past a small file; sometimes any 32-bit value.
  uint32_t pointer() {
    const uint8_t kind = input_.byte();
    return kind < 240 ? kind : input_.word();
  }
  uint32_t length() {
    const uint8_t kind = input_.byte();
    return kind < 250 ? kind % (kLongestRecord + 8) : input_.word();
  }
  static bool holdsLock(const HostFile* file) {
    return file->controlBlock && file->controlBlock->lockDepth > 0;
  }
  Slot snapshot() {
    if (snapshots_.empty()) return 0;
    return static_cast<Slot>(snapshots_[input_.byte() % snapshots_.size()]);
  }

  fuzz::Input& input_;
  HostFile* a_ = nullptr;
  HostFile* b_ = nullptr;
  std::vector<EntryResult> snapshots_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::capAllocations(1 << 20);
  host::setClockFunction([] { return fakeClock; });
  host::setDelayFunction([](int32_t milliseconds) { fakeClock += milliseconds / 10; });
  host::useScriptedFrontEnd({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  host::useScriptedFrontEnd({});
  Run run(input);
  run.start();
  for (int step = 0; step < kMostSteps && !input.empty(); ++step) run.step(step);
  run.finish();
  Qor$StackClear();
  return 0;
}
