// A program writing while the host's file calls fail, one at a time, anywhere in its work:
// nothing it was told it wrote is missing or spoilt, and nothing it was told failed is left
// in the file as a record.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/os/fault_injection.h"
#include "records_fixture.h"

namespace {

using namespace records_test;

// Forty lines of 30 to 44 characters, more than one default buffer holds.
std::string lineNumber(int i) {
  return std::string(30 + i % 15, static_cast<char>('a' + i % 26));
}

struct Setting {
  const char* name;
  int32_t mode;
  const char* driverString;
};

struct Fault {
  const char* name;
  std::function<void(host::FaultInjector&, uint64_t)> arm;
};

// For n = 1, 2, ...: the nth host file call (or write) fails while a program opens the file,
// adds lines, flushes half way and closes. A line whose ADD answered 0 is the current record,
// right after the lines written before it; a refused one is never the current record (the
// one before it may still be). Once CLOSE has answered 0, the file begins with exactly the
// lines reported as written.
TEST(FailingHostCalls, NoLineReportedAsWrittenIsLost) {
  const Setting settings[] = {{"buffered", kReadWriteDenyWrite, ""},
                              {"shared pass-through", kReadWriteDenyNone, ""},
                              {"no quick scan", kReadWriteDenyWrite, "/QUICKSCAN=OFF"}};
  const Fault faults[] = {
      {"failed call", [](host::FaultInjector& injector,
                         uint64_t n) { injector.failCall(host::OsCall::anyFile, n, EIO); }},
      {"short write", [](host::FaultInjector& injector, uint64_t n) { injector.shortWrite(n); }},
  };
  constexpr int kLines = 40;
  for (const Setting& setting : settings) {
    for (const Fault& fault : faults) {
      for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << setting.name << ", " << fault.name << " " << n);
        Scratch scratch;
        Declaration declaration;
        declaration.path = scratch.write("f.txt", "");
        declaration.recordLength = 60;
        declaration.driverString = setting.driverString;
        Declared file = declare(declaration);
        HostFile* f = file.get();
        std::string told;
        uint64_t lastWritten = 0;  // the pointer of the last line reported as written
        int32_t closed = 0;
        bool injected = false;
        {
          host::FaultInjector injector;
          fault.arm(injector, n);
          Qor$FILE_OPEN(f, setting.mode);
          for (int i = 0; i < kLines; ++i) {
            const std::string line = lineNumber(i);
            setRecord(f, line);
            const int32_t error = answer(Qor$FILE_ADD(f)).error;
            const uint64_t pointer = Qor$FILE_POINTER(f);
            if (error == 0) {
              EXPECT_EQ(pointer, told.size() + 1) << "line " << i;
              lastWritten = pointer;
              told += line + "\r\n";
            } else if (pointer != 0) {
              EXPECT_EQ(pointer, lastWritten) << "line " << i;
            }
            if (i == kLines / 2) Qor$FILE_FLUSH(f);
          }
          closed = answer(Qor$FILE_CLOSE(f)).error;
          injected = injector.faultsInjected() != 0;
        }
        const std::string stored = scratch.bytes("f.txt");
        if (closed == 0) {
          EXPECT_EQ(stored.substr(0, told.size()), told);
        }
        if (!injected) {
          EXPECT_EQ(closed, 0);
          EXPECT_EQ(stored, told);
          EXPECT_EQ(told.size(), [] {
            size_t size = 0;
            for (int i = 0; i < kLines; ++i) size += lineNumber(i).size() + 2;
            return size;
          }());
          break;
        }
      }
    }
  }
}

}  // namespace
