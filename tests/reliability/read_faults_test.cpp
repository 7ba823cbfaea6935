// Reads that cannot finish: a record whose marker lies beyond the record's width when the
// file cannot be read there, and a Ctrl-Z that ends the file. A failed read is reported, and
// the reading sequence stays on the record it could not read: it never goes on in the middle
// of a line (where it would find a record nobody wrote) or behind the end of the file.
#include <errno.h>

#include <string>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/os/fault_injection.h"
#include "host/os/os_errors.h"
#include "reliability_support.h"

namespace reliability {
namespace {

TEST(ReadFaults, AReadThatCannotReachTheMarkerIsReportedAndReadAgainByTheNextNext) {
  ScratchFolder folder;
  // Records exactly as wide as the record buffer: the marker is found past the data.
  const std::string path = folder.write("wide.txt", "ABCDEFGHIJ\r\nKLMNOPQRST\r\n");
  Declared file(path, 10);
  Qor$FILE_OPEN(file.get(), kReadOnlyDenyNone);  // pass-through: every fetch reads the file
  Qor$FILE_SETf(file.get());
  {
    host::FaultInjector faults;
    faults.failCall(host::OsCall::pread, 2, ENOSPC);  // the read after the record's data
    Qor$FILE_NEXT(file.get());
    EXPECT_EQ(Qor$ERRORCODE(), host::hostErrorFromErrno(ENOSPC));
    EXPECT_EQ(faults.faultsInjected(), 1u);
  }
  const char* records[] = {"ABCDEFGHIJ", "KLMNOPQRST"};
  for (const char* expected : records) {
    Qor$FILE_NEXT(file.get());
    EXPECT_EQ(Qor$ERRORCODE(), 0);
    EXPECT_EQ(file.record(), expected);
  }
  Qor$FILE_NEXT(file.get());
  EXPECT_EQ(Qor$ERRORCODE(), kNoRecord);
}

TEST(ReadFaults, NextAfterTheCtrlZThatEndsTheFileKeepsAnsweringEndOfFile) {
  ScratchFolder folder;
  const std::string path = folder.write("ended.txt",
                                        "AB\r\n\x1a"
                                        "CDEFGHIJ\r\nKL\r\n");
  for (int32_t mode : {kReadOnlyDenyNone, kReadWriteDenyWrite}) {
    SCOPED_TRACE(mode);
    Declared file(path, 10);
    Qor$FILE_OPEN(file.get(), mode);
    Qor$FILE_SETf(file.get());
    Qor$FILE_NEXT(file.get());
    ASSERT_EQ(Qor$ERRORCODE(), 0);
    EXPECT_EQ(file.record(), "AB");
    for (int again = 0; again < 3; ++again) {
      Qor$FILE_NEXT(file.get());
      EXPECT_EQ(Qor$ERRORCODE(), kNoRecord);
      EXPECT_EQ(Qor$FILE_POINTER(file.get()), 0u);
    }
    Qor$FILE_CLOSE(file.get());
  }
}

}  // namespace
}  // namespace reliability
