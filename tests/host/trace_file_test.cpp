// The trace object and its reference-counted base: log lines as they land in a real log
// file, starting and stopping, timing, the global trace, and whole lines from several
// processes at once.
#include "host/trace_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/clock.h"

namespace {

// Drives TraceFile and its reference-counted base, and judges the trace by the lines it leaves in
// a real file in a temporary folder. The host's clock function is pointed at fakeNow, which makes
// each duration exact, while the stamp that opens a line is matched by its shape alone. A test
// starts a trace on logPath_, writes, and then reads the file back through logLines. Where
// separate processes write, forked children do the work and report failure through their exit
// code.
int32_t fakeNow = 0;
int32_t fakeClock() {
  return fakeNow;
}

const std::string kStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})";

class TraceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/trace_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    logPath_ = folder_ + "/ops.log";
    host::setClockFunction(&fakeClock);
    fakeNow = 1000;
    block_.fileName = fileName_;
  }
  void TearDown() override {
    // Both settings live outside the fixture and would otherwise carry over into later tests.
    host::setClockFunction(nullptr);
    host::setGlobalTraceFile(nullptr);
    std::system(("rm -rf " + folder_).c_str());
  }

  std::vector<std::string> logLines() const {
    std::ifstream in(logPath_);
    std::vector<std::string> lines;
    // getline also returns a last line that has no newline, so a cut line at the end of the file
    // would be counted.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string folder_;
  std::string logPath_;
  char fileName_[9] = "demo.txt";
  Drv_FCB block_{};
};

TEST_F(TraceFileTest, WritesOneLinePerOperationWithNameErrorAndDuration) {
  auto* trace = new TraceFile("ASCII", &block_);
  ASSERT_TRUE(trace->StartLogging(logPath_.c_str()));
  char keyName[] = "BYNAME";
  Drv_KCB key{};
  key.name = keyName;

  // The clock counts hundredths of a second: from 1000 to 1234 is 234, which is logged as 2.34s.
  const int32_t start = trace->StartTiming(nullptr);
  fakeNow = 1234;
  trace->WriteOp(&block_, nullptr, 24, start, 33);
  trace->WriteOp(&block_, &key, 44, 1234, 0);
  // A block without a file name is logged as a dash, which keeps the number of columns the same.
  Drv_FCB unnamed{};
  trace->WriteOp(&unnamed, nullptr, 25, 1234, 0);
  // This drops the only reference, so the trace is gone before the file is read.
  ThreadedCInterface$Release(trace);

  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0],
                               std::regex(kStamp + " ASCII demo\\.txt NEXT error=33 time=2\\.34s")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(kStamp + " ASCII demo\\.txt SET\\(key\\) key=BYNAME error=0 time=0\\.00s")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(kStamp + " ASCII - OPEN error=0 time=0\\.00s")))
      << lines[2];
}

TEST_F(TraceFileTest, ALineCutShortByAFullDiskDoesNotSwallowTheNextOne) {
  // In a child, whose file-size limit stands in for a full disk: the first line gets through,
  // the second only in part, the third is refused outright; with room again, the fourth is a
  // whole line of its own (before, it went on from the cut line).
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal ends the process when a write passes the size limit; ignored, the
    // write fails and the trace has to cope.
    signal(SIGXFSZ, SIG_IGN);
    auto* trace = new TraceFile("ASCII", &block_);
    if (!trace->StartLogging(logPath_.c_str())) _exit(2);
    trace->WriteOp(&block_, nullptr, 24, 1000, 0);
    struct stat status {};
    if (stat(logPath_.c_str(), &status) != 0) _exit(3);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    const rlimit before = limit;
    // Room for 20 more bytes. Only the soft limit is lowered, so the process may raise it again
    // afterwards.
    limit.rlim_cur = static_cast<rlim_t>(status.st_size) + 20;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(5);
    trace->WriteOp(&block_, nullptr, 25, 1000, 0);
    trace->WriteOp(&block_, nullptr, 26, 1000, 0);
    if (setrlimit(RLIMIT_FSIZE, &before) != 0) _exit(6);
    trace->WriteOp(&block_, nullptr, 31, 1000, 5);
    ThreadedCInterface$Release(trace);
    // _exit leaves at once, without TearDown, which would delete the folder while the parent still
    // needs it. The other codes tell which step failed.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto lines = logLines();
  // Four operations leave three lines: the refused one leaves nothing, and the last one first ends
  // the cut line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + " ASCII demo\\.txt NEXT .*")))
      << lines[0];
  // The stamp alone is 23 characters long, so the cut falls inside it.
  EXPECT_EQ(lines[1].size(), 20u) << lines[1];  // what the disk took of the second line
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(kStamp + " ASCII demo\\.txt PREVIOUS error=5 time=0\\.00s")))
      << lines[2];
}

TEST_F(TraceFileTest, TheLockRetryMessageReadsAsOneLine) {
  TraceFile* trace = new TraceFile("ASCII", &block_);
  ASSERT_TRUE(trace->StartLogging(logPath_.c_str()));
  // Message with 0 keeps the line open, the number goes straight into lineText, and a null text
  // with 1 writes what has been built. The second round shows that nothing of the first is left in
  // the line.
  for (int32_t error : {32, 5}) {
    // The calls the driver makes for a failed lock attempt.
    trace->Message("Locking failed with error ", 0);
    if (trace->lineStart) trace->StartLine();
    trace->lineText.appendNumber(error);
    trace->Message(nullptr, 1);
  }
  trace->Message("first\nsecond", 1);  // a program's text stays one line
  trace->Message(nullptr, 1);          // nothing built: nothing written
  ThreadedCInterface$Release(trace);

  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(kStamp + " ASCII demo\\.txt Locking failed with error 32")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(kStamp + " ASCII demo\\.txt Locking failed with error 5")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(kStamp + " ASCII demo\\.txt first second")))
      << lines[2];
}

TEST_F(TraceFileTest, StartAndStopLogging) {
  {
    std::ofstream earlier(logPath_);
    earlier << "earlier line\n";
  }
  TraceFile* trace = new TraceFile("ASCII", &block_);
  EXPECT_FALSE(trace->Logging());
  EXPECT_EQ(trace->traceActive, 0);

  // Null, an empty name and a folder that does not exist are each refused, and the trace stays
  // off.
  EXPECT_FALSE(trace->StartLogging(nullptr));
  EXPECT_FALSE(trace->StartLogging(""));
  EXPECT_FALSE(trace->StartLogging((folder_ + "/missing/ops.log").c_str()));
  EXPECT_FALSE(trace->Logging());

  ASSERT_TRUE(trace->StartLogging(logPath_.c_str()));
  EXPECT_TRUE(trace->Logging());
  EXPECT_EQ(trace->traceActive, 1);
  EXPECT_STREQ(trace->logFileName, logPath_.c_str());
  trace->WriteOp(&block_, nullptr, 24, 1000, 0);

  // A failed restart keeps the log that is running.
  EXPECT_FALSE(trace->StartLogging((folder_ + "/missing/other.log").c_str()));
  EXPECT_TRUE(trace->Logging());

  // Stopping turns off the flag and drops the name but keeps the object; the two calls below are
  // accepted and write nothing.
  trace->StopLogging();
  EXPECT_FALSE(trace->Logging());
  EXPECT_EQ(trace->traceActive, 0);
  EXPECT_EQ(trace->logFileName, nullptr);
  trace->WriteOp(&block_, nullptr, 31, 1000, 0);
  trace->Message("not written", 1);
  ThreadedCInterface$Release(trace);

  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");  // appended, never truncated
  EXPECT_NE(lines[1].find(" NEXT "), std::string::npos);
}

TEST_F(TraceFileTest, StartTimingNeverAnswersZero) {
  TraceFile trace("ASCII", &block_);
  fakeNow = 0;
  // A clock at 0 is answered as 1, which shifts a duration by no more than a hundredth of a
  // second.
  EXPECT_EQ(trace.StartTiming(nullptr), 1);
  fakeNow = 500;
  EXPECT_EQ(trace.StartTiming("label"), 500);
}

TEST_F(TraceFileTest, TheGlobalTraceStartsEveryNewTraceObject) {
  // The setting is read when a trace is constructed: this one stays off although the global name
  // is set later. These objects are on the stack, so they must not be handed to Release, which
  // destroys an object with its last reference.
  TraceFile before("ASCII", &block_);
  host::setGlobalTraceFile(logPath_.c_str());
  TraceFile after("ASCII", &block_);
  EXPECT_FALSE(before.Logging());
  EXPECT_TRUE(after.Logging());
  EXPECT_STREQ(after.logFileName, logPath_.c_str());
  host::setGlobalTraceFile(nullptr);
  TraceFile off("ASCII", &block_);
  EXPECT_FALSE(off.Logging());
}

TEST_F(TraceFileTest, LinesOfSeveralProcessesNeverMix) {
  constexpr int kWriters = 3;
  constexpr int kLinesEach = 300;
  // A long name makes each line long, so a torn write would show.
  const std::string longName = std::string(300, 'n') + ".txt";
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Drv_FCB block{};
      // fileName takes a non-const pointer; longName outlives the block that borrows its text.
      block.fileName = const_cast<char*>(longName.c_str());
      TraceFile* trace = new TraceFile("ASCII", &block);
      // Each child opens the log for itself after the fork, so the writers share neither a
      // descriptor nor a lock held in memory.
      if (!trace->StartLogging(logPath_.c_str())) _exit(1);
      for (int i = 0; i < kLinesEach; ++i) trace->WriteOp(&block, nullptr, 24, 1000, w);
      ThreadedCInterface$Release(trace);
      _exit(0);
    }
    children.push_back(child);
  }
  // The file is read only after each child has ended, when the 900 lines must be complete.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The error column carries the writer's number, 0 to 2. A line torn or mixed with another would
  // break the run of exactly 300 n.
  const std::regex whole(kStamp + " ASCII n{300}\\.txt NEXT error=[0-2] time=0\\.00s");
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLinesEach));
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

// A probe that records the order of its end.
struct Probe : ThreadedCInterface {
  explicit Probe(std::string* events) : events_(events) {}
  ~Probe() override { *events_ += "destroyed;"; }
  void BeforeDispose() override { *events_ += "disposing;"; }
  // The string belongs to the test and must outlive the probe, whose destructor still writes to
  // it.
  std::string* events_;
};

TEST(ThreadedCInterface, TheLastReleaseDisposesThenDestroys) {
  std::string events;
  auto* probe = new Probe(&events);
  // A new object starts with one reference, held by whoever created it. Link and Release answer
  // the count after the change, here 2, then 1, then 0.
  EXPECT_EQ(probe->GetUsage(), 1);
  EXPECT_EQ(probe->Link(), 2);
  EXPECT_EQ(ThreadedCInterface$Release(probe), 1);
  EXPECT_EQ(events, "");
  // The last release calls BeforeDispose while the object is still whole, then destroys it; probe
  // must not be used after this.
  EXPECT_EQ(probe->Release(), 0);
  EXPECT_EQ(events, "disposing;destroyed;");
  EXPECT_EQ(ThreadedCInterface$Release(nullptr), 0);
}

TEST(ThreadedCInterface, ReferencesCountCorrectlyAcrossThreads) {
  std::string events;
  auto* probe = new Probe(&events);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([probe] {
      for (int i = 0; i < 20000; ++i) {
        // Each thread takes a reference before it gives one back, and the test holds its own
        // throughout, so the count stays between 1 and 5 and cannot reach 0 here. One update lost
        // in the 80000 pairs would leave a count other than 1 or end the probe early.
        probe->Link();
        probe->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(probe->GetUsage(), 1);
  EXPECT_EQ(events, "");
  probe->Release();
  EXPECT_EQ(events, "disposing;destroyed;");
}

}  // namespace
