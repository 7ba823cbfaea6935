// The host's trace object: the operation log of one file.
//
// Line layout (one line per operation or message, local time with milliseconds):
//
//   2026-12-22 15:04:05.123 ASCII demo.txt NEXT error=0 time=0.00s
//   2026-12-22 15:04:05.124 ASCII demo.txt SET(key) key=BYNAME error=33 time=0.02s
//   2026-12-22 15:04:06.130 ASCII demo.txt Locking failed with error 32
//
// The fields are: date and time, the driver's name, the control block's file name ("-" when it
// has none), then either the operation's name (with the key's name for a key operation), its
// error code and its duration from the start time in seconds, or the text of a message.
//
// Every line is handed to the kernel in one write() on a descriptor opened with O_APPEND, so
// lines of several trace objects, threads or processes logging to the same file land whole,
// one after the other, never mixed within a line. Control characters in the texts become
// blanks so that a line stays one line.
#include "host/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "host/clock.h"
#include "host/operations.h"
#include "host/os/os_calls.h"

namespace {

constexpr int64_t kClockUnitsPerSecond = 100;
constexpr mode_t kLogFileMode = 0644;

struct GlobalTrace {
  std::mutex lock;
  std::string fileName;  // empty: off
  // Lines any trace object failed to write in full, and the errno of the last such failure.
  std::atomic<uint64_t> linesLost{0};
  std::atomic<int> lossError{0};
};

GlobalTrace& globalTrace() {
  static GlobalTrace trace;
  return trace;
}

void noteLostLine(int error) {
  GlobalTrace& global = globalTrace();
  global.lossError.store(error, std::memory_order_relaxed);
  global.linesLost.fetch_add(1, std::memory_order_relaxed);
}

void appendTimeStamp(std::string& line) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(now.tv_nsec / 1000000));
  line += stamp;
}

const char* fileNameOf(const Drv_FCB* block) {
  return block && block->fileName && block->fileName[0] ? block->fileName : "-";
}

}  // namespace

TraceFile::TraceFile(const char* driverName, Drv_FCB* block)
    : traceActive(0),
      traceOptionA(0),
      traceOptionB(0),
      lineStart(1),
      logFileName(nullptr),
      driverName_{},
      block_(block),
      descriptor_(-1) {
  if (driverName) std::strncpy(driverName_, driverName, sizeof driverName_ - 1);
  GlobalTrace& global = globalTrace();
  std::string fileName;
  {
    std::lock_guard<std::mutex> guard(global.lock);
    fileName = global.fileName;
  }
  // A log that cannot be opened loses this file's lines: counted as one.
  if (!fileName.empty() && !StartLogging(fileName.c_str())) noteLostLine(errno);
}

TraceFile::~TraceFile() {
  TraceFile::StopLogging();
}

void TraceFile::StopLogging() {
  if (descriptor_ >= 0) host::osCalls().close(descriptor_);
  descriptor_ = -1;
  // The name is the host's bookkeeping: the process allocator, not the injectable one.
  std::free(logFileName);
  logFileName = nullptr;
  traceActive = 0;
  lineText.clear();
  lineStart = 1;
}

bool TraceFile::StartLogging(const char* fileName) {
  if (!fileName || !fileName[0]) return false;
  int descriptor;
  do {
    descriptor =
        host::osCalls().open(fileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return false;  // an earlier log, if any, goes on
  char* name = ::strdup(fileName);
  if (!name) {
    host::osCalls().close(descriptor);
    return false;
  }
  StopLogging();
  descriptor_ = descriptor;
  logFileName = name;
  traceActive = 1;
  return true;
}

bool TraceFile::Logging() const {
  return descriptor_ >= 0;
}

int32_t TraceFile::StartTiming(const char*) {
  // 0 means "no start time taken" to the caller, so a clock reading 0 answers 1 instead.
  const int32_t now = _clock();
  return now != 0 ? now : 1;
}

void TraceFile::WriteOp(Drv_FCB* block, Drv_KCB* key, int32_t code, int32_t startTime,
                        int32_t error) {
  if (descriptor_ < 0) return;
  std::string line;
  appendTimeStamp(line);
  line += ' ';
  line += driverName_;
  line += ' ';
  line += fileNameOf(block ? block : block_);
  line += ' ';
  line += Qor$OperationName(code);
  if (key && key->name && key->name[0]) {
    line += " key=";
    line += key->name;
  }
  // The clock wraps as a signed 32-bit count; a start time "after" now reads as no time.
  int64_t elapsed = static_cast<int64_t>(_clock()) - startTime;
  if (elapsed < 0) elapsed = 0;
  char tail[64];
  std::snprintf(tail, sizeof tail, " error=%" PRId32 " time=%" PRId64 ".%02" PRId64 "s", error,
                elapsed / kClockUnitsPerSecond, elapsed % kClockUnitsPerSecond);
  line += tail;
  writeLine(line.data(), static_cast<uint32_t>(line.size()));
}

void TraceFile::Message(const char* text, int32_t endLine) {
  if (text && text[0]) {
    if (lineStart) StartLine();
    lineText.append(text);
  }
  if (endLine) {
    if (lineText.length() > 0) writeLine(lineText.text(), lineText.length());
    lineText.clear();
    lineStart = 1;
  }
}

void TraceFile::StartLine() {
  std::string prefix;
  appendTimeStamp(prefix);
  prefix += ' ';
  prefix += driverName_;
  prefix += ' ';
  prefix += fileNameOf(block_);
  prefix += ' ';
  lineText.clear();
  lineText.append(prefix.data(), static_cast<uint32_t>(prefix.size()));
  lineStart = 0;
}

void TraceFile::writeLine(const char* text, uint32_t length) {
  if (descriptor_ < 0) return;
  std::string line(lineLeftOpen_ ? "\n" : "");
  line.append(text, length);
  for (size_t i = lineLeftOpen_ ? 1 : 0; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) < 0x20) line[i] = ' ';
  }
  line += '\n';
  // write(2) rather than the call table's positioned writes: only write() on an O_APPEND
  // descriptor appends atomically, which is what keeps concurrent lines whole.
  const char* cursor = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(descriptor_, cursor, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      // A failing log never disturbs the operation it records; a line cut short is ended by
      // the next one that gets through, so that no two lines run together.
      if (cursor != line.data()) lineLeftOpen_ = true;
      noteLostLine(errno);
      return;
    }
    cursor += written;
    left -= static_cast<size_t>(written);
  }
  lineLeftOpen_ = false;
}

namespace host {

void setGlobalTraceFile(const char* fileName) {
  GlobalTrace& global = globalTrace();
  std::lock_guard<std::mutex> guard(global.lock);
  global.fileName = fileName ? fileName : "";
}

uint64_t traceLinesLost(int* error) {
  GlobalTrace& global = globalTrace();
  if (error) *error = global.lossError.load(std::memory_order_relaxed);
  return global.linesLost.load(std::memory_order_relaxed);
}

}  // namespace host
