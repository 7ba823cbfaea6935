// FLUSH, CLOSE and RELEASE report a write-back or commit that failed (error 5) instead of
// telling the program that records lost to a full disk were saved. CLOSE still closes the file
// and RELEASE still releases the control block; a failed FLUSH keeps its bytes, and the next
// FLUSH that succeeds writes them.
#include <errno.h>

#include <string>

#include <gtest/gtest.h>

#include "base/records.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/os/fault_injection.h"
#include "reliability_support.h"

namespace reliability {
namespace {

class WriteBackErrors : public ::testing::Test {
 protected:
  // A buffered file holding one line on disk and one pending line in its window.
  void openWithPendingLine() {
    ASSERT_EQ((Qor$FILE_OPEN(file_.get(), kReadWriteDenyWrite), Qor$ERRORCODE()), 0);
    file_.setRecord("ON DISK");
    ASSERT_EQ((Qor$FILE_ADD(file_.get()), Qor$ERRORCODE()), 0);
    ASSERT_EQ((Qor$FILE_FLUSH(file_.get()), Qor$ERRORCODE()), 0);
    file_.setRecord("PENDING");
    ASSERT_EQ((Qor$FILE_ADD(file_.get()), Qor$ERRORCODE()), 0);
    ASSERT_EQ(diskBytes(path_), "ON DISK\r\n");
  }

  ScratchFolder folder_;
  std::string path_ = folder_.write("pending.txt", "");
  Declared file_{path_, 10};
};

TEST_F(WriteBackErrors, AFailedFlushIsReportedAndTheNextOneWritesItsBytes) {
  openWithPendingLine();
  struct Fault {
    const char* what;
    void (*arm)(host::FaultInjector&);
  } faults[] = {
      {"the write fails", [](host::FaultInjector& f) { f.failCall(host::OsCall::pwrite, 1, EIO); }},
      {"the write is short", [](host::FaultInjector& f) { f.shortWrite(1); }},
      {"the disk is full", [](host::FaultInjector& f) { f.diskFullAfter(3); }},
      {"the commit fails", [](host::FaultInjector& f) { f.failCall(host::OsCall::fsync, 1, EIO); }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    {
      host::FaultInjector injector;
      fault.arm(injector);
      Qor$FILE_FLUSH(file_.get());
      EXPECT_EQ(Qor$ERRORCODE(), kIoFailure);
      EXPECT_EQ(injector.faultsInjected(), 1u);
    }
    Qor$FILE_FLUSH(file_.get());
    EXPECT_EQ(Qor$ERRORCODE(), 0);
    EXPECT_EQ(diskBytes(path_), "ON DISK\r\nPENDING\r\n");
    file_.setRecord("PENDING");  // the same line again for the next fault
    Qor$FILE_PUTp(file_.get(), 10);
    ASSERT_EQ(Qor$ERRORCODE(), 0);
  }
}

TEST_F(WriteBackErrors, AFailedCloseIsReportedAndStillClosesTheFile) {
  openWithPendingLine();
  {
    host::FaultInjector injector;
    injector.diskFullAfter(0);
    Qor$FILE_CLOSE(file_.get());
    EXPECT_EQ(Qor$ERRORCODE(), kIoFailure);
  }
  const uint32_t flags = file_.block()->stateFlags;
  const FileBuffer* buffer = file_.block()->fileBuffer;
  EXPECT_EQ(flags & state::open, 0u);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(diskBytes(path_), "ON DISK\r\n");  // the program was told the line is lost
  // Closed for the host too: the file opens again, deny-all included.
  Qor$FILE_OPEN(file_.get(), kReadWriteDenyAll);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  Qor$FILE_CLOSE(file_.get());
  EXPECT_EQ(Qor$ERRORCODE(), 0);
}

TEST_F(WriteBackErrors, AFailedReleaseIsReportedAndStillReleasesTheBlock) {
  openWithPendingLine();
  {
    host::FaultInjector injector;
    injector.failCall(host::OsCall::pwrite, 1, EIO);
    Qor$FILE_RELEASE(file_.get());
    EXPECT_EQ(Qor$ERRORCODE(), kIoFailure);
  }
  const Drv_FCB* block = file_.get()->controlBlock;
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(diskBytes(path_), "ON DISK\r\n");
}

TEST_F(WriteBackErrors, ClosingAFileThatHasNothingPendingOrWasNeverOpenedAnswersZero) {
  Qor$FILE_SEND(file_.get(), "QUICKSCAN=OFF");  // a FileBuffer without a file
  popText();
  Qor$FILE_CLOSE(file_.get());
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  openWithPendingLine();
  Qor$FILE_FLUSH(file_.get());
  host::FaultInjector injector;
  injector.failCall(host::OsCall::pwrite, 1, EIO);  // no write-back is left to fail
  Qor$FILE_CLOSE(file_.get());
  EXPECT_EQ(Qor$ERRORCODE(), 0);
}

}  // namespace
}  // namespace reliability
