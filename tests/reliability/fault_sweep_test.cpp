// Fault sweeps: a program's whole life with a text file (create, open, adds, rewrites by
// pointer and in place, flushes, close, reopen, reading everything back, close) run once for
// every host call that can fail: the 1st, 2nd, 3rd, ... file primitive answers an error, or
// writes only half of its bytes, or finds the disk full after so many bytes, or the 1st, 2nd,
// ... allocation is refused, until a run completes with no fault left to inject. After each
// run the program's view is checked against the disk:
//  - every failure was reported, with the code the driver gives (5 for writes, flushes and
//    closes; the host's code, 5 or the no-memory code elsewhere), never as a processor fault;
//  - whenever FLUSH or CLOSE answered 0, the disk holds exactly the records the program
//    wrote successfully up to then, so a flush that failed is made good by the next one;
//  - at the end the disk holds every record whose write and a later FLUSH or CLOSE both
//    succeeded, intact, and nothing the program was not told about;
//  - reading the file back gives the lines the disk holds.
// Leaks are the sanitizer build's to find (the runs free everything they made).
#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/os/fault_injection.h"
#include "host/os/os_errors.h"
#include "reliability_support.h"

namespace reliability {
namespace {

constexpr uint32_t kRecordLength = 24;

// One line as the program believes the file holds it. A rewrite that failed may have left
// the old text, the new one or a mixture: such a line is only known to keep its width.
struct Line {
  std::string text;
  bool certain = true;
};

enum class Fault { call, shortWrite, diskFull, allocation };

struct SweepCase {
  const char* name;
  int32_t mode;
  Fault fault;
  int errnoValue;  // for Fault::call
};

class Workload {
 public:
  Workload(const std::string& path, int32_t mode, int32_t hostCode)
      : path_(path), mode_(mode), hostCode_(hostCode), file_(path, kRecordLength) {}

  // The whole life of the file; afterwards problems() lists what went wrong.
  void run() {
    statement("CREATE", [&] { Qor$FILE_CREATE(f()); });
    open();
    addRecords(30);
    flush();
    rewriteByPointer(3);
    rewriteInPlace(11);
    addRecords(30);
    flush();
    rewriteByPointer(40);
    addRecords(25);
    close();
    open();
    readBack();
    close();
    statement("RELEASE", [&] { Qor$FILE_RELEASE(f()); });
    checkFinalDisk();
  }

  const std::vector<std::string>& problems() const { return problems_; }

 private:
  HostFile* f() const { return file_.get(); }

  // Runs a statement and checks the code it reported; answers it.
  template <typename Call>
  int32_t statement(const char* what, Call call, bool isWrite = false) {
    call();
    const int32_t error = Qor$ERRORCODE();
    if (error == 0) return 0;
    const std::set<int32_t> allowed =
        !open_ && std::string(what) != "OPEN" && std::string(what) != "CREATE"
            ? std::set<int32_t>{kNotOpen}
        : isWrite ? std::set<int32_t>{kIoFailure}
                  : std::set<int32_t>{kIoFailure, hostCode_, kNoMemory, kNoRecord, 2};
    if (allowed.count(error) == 0 && !(hostCode_ == kNoMemory && error == kNoMemory)) {
      problem(std::string(what) + " reported " + std::to_string(error));
    }
    return error;
  }

  void problem(const std::string& text) {
    if (problems_.size() < 10) problems_.push_back(text);
  }

  static std::string text(const char* kind, size_t number) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%04zu", number);
    std::string line = std::string(kind) + " " + digits + " ";
    line.resize(kRecordLength, '.');  // every record fills the whole width: PUT keeps the layout
    return line;
  }

  static uint32_t pointerOf(size_t line) {
    return static_cast<uint32_t>(line * (kRecordLength + 2) + 1);
  }

  void open() {
    const bool opened = statement("OPEN", [&] { Qor$FILE_OPEN(f(), mode_); }) == 0;
    open_ = opened;
  }

  void addRecords(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const std::string line = text("added", added_++);
      file_.setRecord(line);
      if (statement(
              "ADD", [&] { Qor$FILE_ADD(f()); }, true) == 0)
        lines_.push_back({line});
    }
  }

  void rewrite(size_t line, const std::string& newText, int32_t error) {
    if (line >= lines_.size()) return;
    if (error == 0) {
      lines_[line] = {newText};
    } else {
      lines_[line].certain = false;
    }
    changedSinceCommit_.insert(line);
  }

  // PUT with the pointer of a line, as a program that keeps pointers does.
  void rewriteByPointer(size_t line) {
    const std::string newText = text("put", line);
    file_.setRecord(newText);
    const uint32_t at = pointerOf(line);
    rewrite(line, newText,
            statement(
                "PUT", [&] { Qor$FILE_PUTp(f(), at); }, true));
  }

  // GET by pointer, then PUT of the record just read.
  void rewriteInPlace(size_t line) {
    const uint32_t at = pointerOf(line);
    if (statement("GET", [&] { Qor$FILE_GETfl(f(), at); }) != 0) return;
    if (line < lines_.size() && lines_[line].certain && file_.record() != lines_[line].text) {
      problem("GET read [" + file_.record() + "] for [" + lines_[line].text + "]");
    }
    const std::string newText = text("again", line);
    file_.setRecord(newText);
    rewrite(line, newText,
            statement(
                "PUT", [&] { Qor$FILE_PUT(f()); }, true));
  }

  void flush() {
    if (statement("FLUSH", [&] { Qor$FILE_FLUSH(f()); }) == 0 && open_) committed("FLUSH");
  }

  void close() {
    const bool wasOpen = open_;
    const int32_t error = statement("CLOSE", [&] { Qor$FILE_CLOSE(f()); });
    open_ = false;
    if (!wasOpen) return;
    if (error == 0) {
      committed("CLOSE");
    } else {
      // What was pending is lost, and the program was told so: from here on only the final
      // check of the disk applies.
      writeBackFailed_ = true;
      pendingLost_ = true;
    }
  }

  // A FLUSH or CLOSE answered 0: the disk must hold exactly what the program wrote.
  void committed(const char* what) {
    if (pendingLost_) return;
    std::string tail;
    const std::vector<std::string> disk = diskLines(path_, &tail);
    if (!matches(disk, lines_) || !tail.empty()) {
      problem(std::string(what) + " answered 0 but the disk holds " + std::to_string(disk.size()) +
              " lines and [" + tail + "] for " + std::to_string(lines_.size()) + " lines written");
    }
    committed_ = lines_;
    changedSinceCommit_.clear();
  }

  static bool lineMatches(const std::string& disk, const Line& expected) {
    return expected.certain ? disk == expected.text : disk.size() == kRecordLength;
  }

  static bool matches(const std::vector<std::string>& disk, const std::vector<Line>& lines) {
    if (disk.size() != lines.size()) return false;
    for (size_t i = 0; i < disk.size(); ++i) {
      if (!lineMatches(disk[i], lines[i])) return false;
    }
    return true;
  }

  // Reads the reopened file from the start; the records must be the disk's lines.
  void readBack() {
    if (!open_) return;
    std::string tail;
    std::vector<std::string> disk = diskLines(path_, &tail);
    if (!tail.empty()) disk.push_back(tail);
    if (statement("SET", [&] { Qor$FILE_SETf(f()); }) != 0) return;
    for (size_t i = 0;; ++i) {
      const int32_t error = statement("NEXT", [&] { Qor$FILE_NEXT(f()); });
      if (error == kNoRecord && i != disk.size()) {
        problem("NEXT found " + std::to_string(i) + " records in " + std::to_string(disk.size()) +
                " lines");
      }
      if (error != 0) return;
      std::string expected = i < disk.size() ? disk[i].substr(0, kRecordLength) : "(none)";
      expected.erase(expected.find_last_not_of(' ') + 1);
      if (file_.record() != expected) {
        problem("NEXT read [" + file_.record() + "] for [" + expected + "]");
        return;
      }
    }
  }

  // The disk after the run: the records of the last commit (a line rewritten since may hold
  // either text), then at most the records written since, in order and whole, except that a
  // write-back that failed may have stored the start of one more.
  void checkFinalDisk() {
    std::string tail;
    const std::vector<std::string> disk = diskLines(path_, &tail);
    std::vector<Line> expected = lines_;
    for (size_t line : changedSinceCommit_) {
      if (line < expected.size()) expected[line].certain = false;
    }
    if (disk.size() < committed_.size() || disk.size() > expected.size()) {
      problem("the disk holds " + std::to_string(disk.size()) + " lines, committed " +
              std::to_string(committed_.size()) + ", written " + std::to_string(lines_.size()));
      return;
    }
    for (size_t i = 0; i < disk.size(); ++i) {
      if (!lineMatches(disk[i], expected[i])) {
        problem("line " + std::to_string(i) + " is [" + disk[i] + "]");
        return;
      }
    }
    if (tail.empty()) return;
    const bool partOfNext =
        writeBackFailed_ && disk.size() < expected.size() &&
        (expected[disk.size()].certain
             ? (expected[disk.size()].text + "\r").compare(0, tail.size(), tail) == 0
             : tail.size() <= kRecordLength + 1);
    if (!partOfNext) problem("the disk ends in [" + tail + "]");
  }

  std::string path_;
  int32_t mode_;
  int32_t hostCode_;
  Declared file_;
  bool open_ = false;
  bool writeBackFailed_ = false;
  bool pendingLost_ = false;
  size_t added_ = 0;
  std::vector<Line> lines_;
  std::vector<Line> committed_;
  std::set<size_t> changedSinceCommit_;
  std::vector<std::string> problems_;
};

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  // One run with the fault armed by `arm`; answers whether a fault was injected.
  template <typename Arm>
  bool runOnce(const std::string& label, int32_t hostCode, Arm arm) {
    const std::string path = folder_.path("sweep.txt");
    std::filesystem::remove(path);
    Workload workload(path, GetParam().mode, hostCode);
    uint64_t injected = 0;
    {
      host::FaultInjector faults;
      arm(faults);
      workload.run();
      injected = faults.faultsInjected();
    }
    for (const std::string& text : workload.problems()) ADD_FAILURE() << label << ": " << text;
    return injected != 0;
  }

  ScratchFolder folder_{true};
};

TEST_P(FaultSweep, EveryFaultIsReportedAndNoCommittedRecordIsLost) {
  const SweepCase& sweep = GetParam();
  // A clean run first: the workload itself must pass, and it tells the sweep its extent.
  uint64_t bytesWritten = 0;
  {
    const std::string path = folder_.path("sweep.txt");
    std::filesystem::remove(path);
    Workload workload(path, sweep.mode, kIoFailure);
    workload.run();
    for (const std::string& text : workload.problems()) ADD_FAILURE() << "clean run: " << text;
    bytesWritten = diskBytes(path).size();
  }
  ASSERT_FALSE(HasFailure());

  uint64_t runs = 0;
  switch (sweep.fault) {
    case Fault::call: {
      const int32_t hostCode = host::hostErrorFromErrno(sweep.errnoValue);
      for (uint64_t n = 1; runOnce("call " + std::to_string(n) + " fails", hostCode,
                                   [&](host::FaultInjector& faults) {
                                     faults.failCall(host::OsCall::anyFile, n, sweep.errnoValue);
                                   });
           ++n) {
        runs = n;
      }
      break;
    }
    case Fault::shortWrite:
      for (uint64_t n = 1; runOnce("write " + std::to_string(n) + " is short", kIoFailure,
                                   [&](host::FaultInjector& faults) { faults.shortWrite(n); });
           ++n) {
        runs = n;
      }
      break;
    case Fault::diskFull: {
      // Every byte count up to what the workload writes, in steps that land at every place
      // in a line over the sweep; the last run has room for everything.
      constexpr uint64_t kStep = 7;
      for (uint64_t left = 0; left <= bytesWritten + 2 * kStep; left += kStep) {
        const bool injected = runOnce(
            "disk full after " + std::to_string(left) + " bytes", host::hostErrorFromErrno(ENOSPC),
            [&](host::FaultInjector& faults) { faults.diskFullAfter(left); });
        ++runs;
        if (!injected) break;
      }
      break;
    }
    case Fault::allocation:
      for (uint64_t n = 1; runOnce("allocation " + std::to_string(n) + " refused", kNoMemory,
                                   [&](host::FaultInjector& faults) { faults.failAllocation(n); });
           ++n) {
        runs = n;
      }
      break;
  }
  EXPECT_GT(runs, 0u) << "the workload met no fault of this kind";
  RecordProperty("runs", static_cast<int>(runs));
  std::printf("[ sweep    ] %s: %llu runs\n", sweep.name, static_cast<unsigned long long>(runs));
}

const SweepCase kSweeps[] = {
    {"BufferedIoError", kReadWriteDenyWrite, Fault::call, EIO},
    {"BufferedNoSpace", kReadWriteDenyWrite, Fault::call, ENOSPC},
    {"BufferedShortWrite", kReadWriteDenyWrite, Fault::shortWrite, 0},
    {"BufferedDiskFull", kReadWriteDenyWrite, Fault::diskFull, 0},
    {"BufferedNoMemory", kReadWriteDenyWrite, Fault::allocation, 0},
    {"SharedIoError", kReadWriteDenyNone, Fault::call, EIO},
    {"SharedNoSpace", kReadWriteDenyNone, Fault::call, ENOSPC},
    {"SharedShortWrite", kReadWriteDenyNone, Fault::shortWrite, 0},
    {"SharedDiskFull", kReadWriteDenyNone, Fault::diskFull, 0},
    {"SharedNoMemory", kReadWriteDenyNone, Fault::allocation, 0},
};

INSTANTIATE_TEST_SUITE_P(Workloads, FaultSweep, ::testing::ValuesIn(kSweeps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
