// The driver's side of the comparison: loads the driver library as the host does (by file
// name, then its registration record), declares one text file and runs one loop of host file
// statements over it, timing the loop alone. It prints the same line as the C peers
// (records, checksum of the records read, bytes, seconds), so bench/compare can check that
// every reader saw the same records.
//
//   driver_loop next     FILE RECORD MODE DRIVERSTRING      SET, then NEXT until end of file
//   driver_loop previous FILE RECORD MODE DRIVERSTRING      SET, then PREVIOUS until the start
//   driver_loop add      SOURCE TARGET RECORD MODE DRIVERSTRING
//                        each line of SOURCE (cut to RECORD bytes, padded with spaces) is
//                        one ADD to TARGET, which is created empty first
//   driver_loop threads  N FILE RECORD MODE DRIVERSTRING
//                        N threads, thread i reading FILE.i as `next` does, each with its
//                        own declaration; the time is from their common start until the
//                        last has finished, the counts are their sums
//   driver_loop close    FILE RECORD MODE DRIVERSTRING COUNT [add]
//                        COUNT times OPEN (or SHARE), one NEXT (with add: one ADD), CLOSE;
//                        only the CLOSE is timed. A first `flush` instead of `close` times
//                        a FLUSH after each, the CLOSE not
//   driver_loop pointer  FILE RECORD MODE DRIVERSTRING COUNT
//                        COUNT POINTER statements after one NEXT, each followed by the
//                        readers' checksum of the record buffer: what a statement costs
//                        before any record work, the most a record loop can reach
//
// MODE is the open mode (0x22 deny write: OPEN; 0x42 deny none: SHARE). The driver is
// $QORASC_DRIVER, else libqorasc.so next to this program. A first argument --no-sum leaves
// the checksum out of the loops (bench/instructions counts the statements alone); the
// checksum printed is then 0. A first argument --dry (add only) prepares every record as the
// loop does but makes no statement: what the loop itself costs.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/record_sum.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/host_file.h"

namespace {

constexpr int32_t kNoRecord = 33;
constexpr int32_t kDenyNoneSharing = 0x40;
constexpr uint8_t kCreateAllowed = 0x04;

bool withSum = true;
bool dry = false;

uint64_t loopSum(const char* record, uint32_t length) {
  return withSum ? recordSum(record, length) : 0;
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "driver_loop: %s\n", what.c_str());
  std::exit(2);
}

std::string driverPath() {
  if (const char* named = std::getenv("QORASC_DRIVER")) return named;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) fail("cannot find this program's folder");
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + "libqorasc.so";
}

uint64_t fileSize(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) fail("cannot stat " + path);
  return static_cast<uint64_t>(status.st_size);
}

void check(const char* statement) {
  if (Qor$ERRORCODE() != 0)
    fail(std::string(statement) + " failed with error " + std::to_string(Qor$ERRORCODE()));
}

void report(uint64_t records, uint64_t checksum, uint64_t bytes, double seconds) {
  std::printf("records=%llu checksum=%llu bytes=%llu seconds=%.6f\n",
              static_cast<unsigned long long>(records), static_cast<unsigned long long>(checksum),
              static_cast<unsigned long long>(bytes), seconds);
}

class Declaration {
 public:
  Declaration(const DrvReg* driver, const std::string& path, uint32_t record,
              const std::string& driverString) {
    host::FileDeclaration declaration;
    declaration.name = path;
    declaration.recordLength = record;
    declaration.driverString = driverString;
    declaration.attributeBits = kCreateAllowed;
    declaration.optionBits = 0x02;  // no operation trace
    declaration.driver = driver;
    file_ = host::newHostFile(declaration);
  }
  ~Declaration() { host::deleteHostFile(file_); }
  Declaration(const Declaration&) = delete;
  Declaration& operator=(const Declaration&) = delete;

  HostFile* get() const { return file_; }
  char* record() const { return file_->hostRecordBuffer; }
  uint32_t length() const { return file_->hostRecordLength; }

  void open(int32_t mode) const {
    if ((mode & 0x70) == kDenyNoneSharing) {
      Qor$FILE_SHARE(file_, mode);
      check("SHARE");
    } else {
      Qor$FILE_OPEN(file_, mode);
      check("OPEN");
    }
  }

 private:
  HostFile* file_;
};

// NEXT or PREVIOUS from SET until the driver reports that no record is left.
int readLoop(const DrvReg* driver, bool forwards, const std::string& path, uint32_t record,
             int32_t mode, const std::string& driverString) {
  Declaration file(driver, path, record, driverString);
  file.open(mode);
  Qor$FILE_SETf(file.get());
  check("SET");
  uint64_t records = 0;
  uint64_t sum = 0;
  const double start = now();
  for (;;) {
    if (forwards) {
      Qor$FILE_NEXT(file.get());
    } else {
      Qor$FILE_PREV(file.get());
    }
    if (Qor$ERRORCODE() != 0) break;
    sum += loopSum(file.record(), file.length());
    ++records;
  }
  const double seconds = now() - start;
  if (Qor$ERRORCODE() != kNoRecord) check(forwards ? "NEXT" : "PREVIOUS");
  Qor$FILE_CLOSE(file.get());
  report(records, sum, fileSize(path), seconds);
  return 0;
}

// N readers at once, each on its own file and thread: what the host and the driver share
// between threads (locks, counters, caches) shows as a rate that grows less than N-fold.
int threadsLoop(const DrvReg* driver, uint32_t threads, const std::string& path, uint32_t record,
                int32_t mode, const std::string& driverString) {
  if (threads == 0 || threads > 64) fail("threads: 1 to 64");
  struct Result {
    uint64_t records = 0, sum = 0, bytes = 0;
  };
  std::vector<Result> results(threads);
  std::barrier ready(threads + 1);
  std::barrier done(threads + 1);
  std::vector<std::thread> readers;
  for (uint32_t i = 0; i < threads; ++i) {
    readers.emplace_back([&, i] {
      const std::string mine = path + "." + std::to_string(i);
      Declaration file(driver, mine, record, driverString);
      file.open(mode);
      Qor$FILE_SETf(file.get());
      check("SET");
      ready.arrive_and_wait();
      // Counted apart from the others' and stored once at the end: results next to each other
      // share cache lines.
      Result result;
      for (Qor$FILE_NEXT(file.get()); Qor$ERRORCODE() == 0; Qor$FILE_NEXT(file.get())) {
        result.sum += loopSum(file.record(), file.length());
        ++result.records;
      }
      if (Qor$ERRORCODE() != kNoRecord) check("NEXT");
      done.arrive_and_wait();
      Qor$FILE_CLOSE(file.get());
      result.bytes = fileSize(mine);
      results[i] = result;
    });
  }
  ready.arrive_and_wait();
  const double start = now();
  done.arrive_and_wait();
  const double seconds = now() - start;
  for (std::thread& reader : readers) reader.join();
  Result total;
  for (const Result& result : results) {
    total.records += result.records;
    total.sum += result.sum;
    total.bytes += result.bytes;
  }
  report(total.records, total.sum, total.bytes, seconds);
  return 0;
}

// CLOSE (or FLUSH) of a file this open read, or wrote one record to: the sync a close makes
// is most of its time, and a file nobody wrote needs none.
int closeLoop(const DrvReg* driver, bool flush, const std::string& path, uint32_t record,
              int32_t mode, const std::string& driverString, uint64_t count, bool add) {
  Declaration file(driver, path, record, driverString);
  double seconds = 0;
  for (uint64_t i = 0; i < count; ++i) {
    file.open(mode);
    if (add) {
      std::memset(file.record(), 'x', file.length());
      Qor$FILE_ADD(file.get());
      check("ADD");
    } else {
      Qor$FILE_SETf(file.get());
      Qor$FILE_NEXT(file.get());
      check("NEXT");
    }
    const double start = now();
    if (flush) {
      Qor$FILE_FLUSH(file.get());
      check("FLUSH");
    } else {
      Qor$FILE_CLOSE(file.get());
      check("CLOSE");
    }
    seconds += now() - start;
    if (flush) Qor$FILE_CLOSE(file.get());
  }
  report(count, 0, fileSize(path), seconds);
  return 0;
}

// The statement alone: POINTER asks the driver for the current record's pointer, through the
// same entry, protected frame, dispatcher steps and state services as NEXT, but reads nothing.
int pointerLoop(const DrvReg* driver, const std::string& path, uint32_t record, int32_t mode,
                const std::string& driverString, uint64_t count) {
  Declaration file(driver, path, record, driverString);
  file.open(mode);
  Qor$FILE_SETf(file.get());
  Qor$FILE_NEXT(file.get());
  check("NEXT");
  uint64_t sum = 0;
  const double start = now();
  for (uint64_t i = 0; i < count; ++i) {
    sum += Qor$FILE_POINTER(file.get());
    if (Qor$ERRORCODE() != 0) check("POINTER");
    sum += loopSum(file.record(), file.length());
  }
  const double seconds = now() - start;
  Qor$FILE_CLOSE(file.get());
  report(count, sum, fileSize(path), seconds);
  return 0;
}

std::vector<char> loadWhole(const std::string& path) {
  std::vector<char> bytes(fileSize(path));
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got <= 0) fail("cannot read " + path);
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  return bytes;
}

// The source's lines as records, one ADD each. The time is that of the loop; the close that
// stores the last window (and commits the file to the disk) is outside it.
int addLoop(const DrvReg* driver, const std::string& source, const std::string& target,
            uint32_t record, int32_t mode, const std::string& driverString) {
  const std::vector<char> all = loadWhole(source);
  Declaration file(driver, target, record, driverString);
  Qor$FILE_CREATE(file.get());
  check("CREATE");
  file.open(mode);
  char* buffer = file.record();
  uint64_t records = 0;
  const char* at = all.data();
  const char* const end = all.data() + all.size();
  const double start = now();
  while (at < end) {
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    size_t length = lf ? static_cast<size_t>(lf - at) : static_cast<size_t>(end - at);
    const char* next = lf ? lf + 1 : end;
    if (lf && length > 0 && at[length - 1] == '\r') --length;
    std::memset(buffer, ' ', record);
    std::memcpy(buffer, at, length < record ? length : record);
    if (!dry) {
      Qor$FILE_ADD(file.get());
      if (Qor$ERRORCODE() != 0) check("ADD");
    }
    ++records;
    at = next;
  }
  const double seconds = now() - start;
  Qor$FILE_CLOSE(file.get());
  check("CLOSE");
  report(records, 0, fileSize(target), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (;;) {
    if (!args.empty() && args[0] == "--no-sum") {
      withSum = false;
    } else if (!args.empty() && args[0] == "--dry") {
      dry = true;
    } else {
      break;
    }
    args.erase(args.begin());
  }
  std::string error;
  const DrvReg* driver = host::loadDriver(driverPath(), "Asc$DrvReg", &error);
  if (!driver) fail(error);
  auto number = [](const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
  };
  if (args.size() == 5 && (args[0] == "next" || args[0] == "previous")) {
    return readLoop(driver, args[0] == "next", args[1], number(args[2]),
                    static_cast<int32_t>(number(args[3])), args[4]);
  }
  if (args.size() == 6 && args[0] == "threads") {
    return threadsLoop(driver, number(args[1]), args[2], number(args[3]),
                       static_cast<int32_t>(number(args[4])), args[5]);
  }
  if ((args.size() == 6 || (args.size() == 7 && args[6] == "add")) &&
      (args[0] == "close" || args[0] == "flush")) {
    return closeLoop(driver, args[0] == "flush", args[1], number(args[2]),
                     static_cast<int32_t>(number(args[3])), args[4],
                     std::strtoull(args[5].c_str(), nullptr, 0), args.size() == 7);
  }
  if (args.size() == 6 && args[0] == "pointer") {
    return pointerLoop(driver, args[1], number(args[2]), static_cast<int32_t>(number(args[3])),
                       args[4], std::strtoull(args[5].c_str(), nullptr, 0));
  }
  if (args.size() == 6 && args[0] == "add") {
    return addLoop(driver, args[1], args[2], number(args[3]), static_cast<int32_t>(number(args[4])),
                   args[5]);
  }
  std::fprintf(stderr,
               "usage: driver_loop [--no-sum] [--dry] next|previous FILE RECORD MODE DRIVERSTRING\n"
               "       driver_loop add SOURCE TARGET RECORD MODE DRIVERSTRING\n"
               "       driver_loop pointer FILE RECORD MODE DRIVERSTRING COUNT\n"
               "       driver_loop threads N FILE RECORD MODE DRIVERSTRING\n"
               "       driver_loop close|flush FILE RECORD MODE DRIVERSTRING COUNT [add]\n");
  return 2;
}
