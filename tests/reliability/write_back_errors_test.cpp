// FLUSH, CLOSE and RELEASE report a write-back or commit that failed (error 5) instead of
// telling the program that records lost to a full disk were saved. CLOSE still closes the file
// and RELEASE still releases the control block; a failed FLUSH keeps its bytes, and the next
// FLUSH that succeeds writes them.
#include <errno.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/records.h"
#include "engine/file_buffer.h"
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

// A disk that fills up half way through a write-back leaves no part of a line in the file:
// read by the next program, it would be a record nobody was told is saved, and an append would
// end it with a marker. The file keeps what it held before; the lines stay pending.
TEST_F(WriteBackErrors, AWriteBackCutShortLeavesNoPartOfALine) {
  openWithPendingLine();
  for (const char* text : {"LINE-2", "LINE-3"}) {
    file_.setRecord(text);
    ASSERT_EQ((Qor$FILE_ADD(file_.get()), Qor$ERRORCODE()), 0);
  }
  for (const uint64_t room : {4u, 9u, 13u}) {  // inside the first line, after it, in the second
    SCOPED_TRACE(room);
    host::FaultInjector injector;
    injector.diskFullAfter(room);
    Qor$FILE_FLUSH(file_.get());
    EXPECT_EQ(Qor$ERRORCODE(), kIoFailure);
    EXPECT_EQ(diskBytes(path_), "ON DISK\r\n");
  }
  Qor$FILE_FLUSH(file_.get());
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(diskBytes(path_), "ON DISK\r\nPENDING\r\nLINE-2\r\nLINE-3\r\n");
  {
    file_.setRecord("LAST");
    ASSERT_EQ((Qor$FILE_ADD(file_.get()), Qor$ERRORCODE()), 0);
    host::FaultInjector injector;
    injector.diskFullAfter(2);
    Qor$FILE_CLOSE(file_.get());
    EXPECT_EQ(Qor$ERRORCODE(), kIoFailure);
  }
  EXPECT_EQ(diskBytes(path_), "ON DISK\r\nPENDING\r\nLINE-2\r\nLINE-3\r\n");
}

// A single final Ctrl-Z is written over by the first append: a write-back cut short there is cut
// back to where the Ctrl-Z stood, not past it, where the first bytes of the line would remain.
TEST_F(WriteBackErrors, AWriteBackCutShortOverAFinalCtrlZLeavesNoPartOfALine) {
  const std::string path = folder_.write("padded.txt", "ON DISK\r\n\x1a");
  Declared file{path, 10};
  ASSERT_EQ((Qor$FILE_OPEN(file.get(), kReadWriteDenyWrite), Qor$ERRORCODE()), 0);
  file.setRecord("PENDING");
  ASSERT_EQ((Qor$FILE_ADD(file.get()), Qor$ERRORCODE()), 0);
  for (const uint64_t room : {10u, 11u, 15u}) {  // the write-back starts with "ON DISK"
    SCOPED_TRACE(room);
    host::FaultInjector injector;
    injector.diskFullAfter(room);
    Qor$FILE_FLUSH(file.get());
    EXPECT_EQ(Qor$ERRORCODE(), kIoFailure);
    EXPECT_EQ(diskBytes(path), "ON DISK\r\n");
  }
  Qor$FILE_CLOSE(file.get());
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(diskBytes(path), "ON DISK\r\nPENDING\r\n");
}

// Buffered mode entered by a switch after pass-through writes, which left the end unknown: a
// write-back cut short is still cut back to the end the pass-through writes made.
TEST_F(WriteBackErrors, AWriteBackCutShortAfterASwitchToBufferedModeLeavesNoPartOfALine) {
  const std::string path = folder_.write("switched.txt", "ON DISK\r\n");
  Declared file{path, 10, "/QUICKSCAN=OFF"};
  ASSERT_EQ((Qor$FILE_OPEN(file.get(), kReadWriteDenyWrite), Qor$ERRORCODE()), 0);
  file.setRecord("PASS");
  ASSERT_EQ((Qor$FILE_ADD(file.get()), Qor$ERRORCODE()), 0);
  Qor$FILE_SEND(file.get(), "QUICKSCAN=ON");
  EXPECT_EQ(popText(), "OFF");
  file.setRecord("PENDING");
  ASSERT_EQ((Qor$FILE_ADD(file.get()), Qor$ERRORCODE()), 0);
  {
    host::FaultInjector injector;
    injector.diskFullAfter(2);
    Qor$FILE_FLUSH(file.get());
    EXPECT_EQ(Qor$ERRORCODE(), kIoFailure);
  }
  EXPECT_EQ(diskBytes(path), "ON DISK\r\nPASS\r\n");
  Qor$FILE_CLOSE(file.get());
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(diskBytes(path), "ON DISK\r\nPASS\r\nPENDING\r\n");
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

// A switch that would leave buffered mode (QUICKSCAN=OFF) or replace the window while its
// pending bytes cannot be written back keeps the window, its bytes and buffered mode, with
// QUICKSCAN still ON, on every path there: the reads meanwhile come from the window (a
// pass-through refill would write over it), every FLUSH reports the failure, and once the
// disk takes the bytes CLOSE stores both PUTs that had answered 0.
TEST_F(WriteBackErrors, ASwitchThatCannotWriteBackKeepsTheBufferedWindow) {
  const struct Path {
    const char* what;
    std::vector<const char*> switches;
    bool refuseMemory;
  } paths[] = {
      {"pass-through", {"QUICKSCAN=OFF"}, false},
      {"pass-through, then a larger window", {"QUICKSCAN=OFF", "FILEBUFFERS=8"}, false},
      {"a smaller window", {"FILEBUFFERS=1"}, false},
      {"a window without memory", {"FILEBUFFERS=4"}, true},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.what);
    folder_.write("pending.txt", "AAAA\r\nBBBB\r\nCCCC\r\n");
    ASSERT_EQ((Qor$FILE_OPEN(file_.get(), kReadWriteDenyWrite), Qor$ERRORCODE()), 0);
    file_.setRecord("XXXX");
    ASSERT_EQ((Qor$FILE_PUTp(file_.get(), 1), Qor$ERRORCODE()), 0);
    file_.setRecord("YYYY");
    ASSERT_EQ((Qor$FILE_PUTp(file_.get(), 7), Qor$ERRORCODE()), 0);
    {
      host::FaultInjector injector;
      injector.diskFullAfter(0);
      if (path.refuseMemory) injector.failAllocation(2, true);  // the command's copy is made first
      for (const char* command : path.switches) {
        Qor$FILE_SEND(file_.get(), command);
        EXPECT_EQ(Qor$ERRORCODE(), 0) << command;  // a switch never fails
        popText();
      }
    }
    {
      host::FaultInjector injector;
      injector.diskFullAfter(0);
      Qor$FILE_SEND(file_.get(), "QUICKSCAN");
      EXPECT_EQ(popText(), "ON");
      EXPECT_TRUE(file_.block()->fileBuffer->isBuffered());
      EXPECT_EQ((Qor$FILE_FLUSH(file_.get()), Qor$ERRORCODE()), kIoFailure);
      // The window holds only what was written: the read must write it back before it can
      // refill, and cannot (the disk-full error).
      Qor$FILE_SETf(file_.get());
      EXPECT_NE((Qor$FILE_NEXT(file_.get()), Qor$ERRORCODE()), 0);
      EXPECT_EQ((Qor$FILE_FLUSH(file_.get()), Qor$ERRORCODE()), kIoFailure);
    }
    EXPECT_EQ(diskBytes(path_), "AAAA\r\nBBBB\r\nCCCC\r\n");
    Qor$FILE_SETf(file_.get());
    EXPECT_EQ((Qor$FILE_NEXT(file_.get()), file_.record()), "XXXX");
    EXPECT_EQ((Qor$FILE_NEXT(file_.get()), file_.record()), "YYYY");
    EXPECT_EQ((Qor$FILE_CLOSE(file_.get()), Qor$ERRORCODE()), 0);
    EXPECT_EQ(diskBytes(path_), "XXXX\r\nYYYY\r\nCCCC\r\n");
  }
}

// FLUSH and CLOSE sync the file only when this open wrote it since the open or the last
// FLUSH: reading a file opened for writing, in either sharing mode, asks for no sync, and a
// file written and closed is synced once, as before.
TEST(Sync, OnlyAFileThisOpenWroteIsSynced) {
  ScratchFolder folder;
  const std::string path = folder.write("sync.txt", "ONE\r\nTWO\r\n");
  for (const int32_t mode : {kReadWriteDenyWrite, kReadWriteDenyNone, kReadOnlyDenyNone}) {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << mode);
    Declared file(path, 10);
    HostFile* f = file.get();
    host::FaultInjector injector;
    auto syncs = [&] { return injector.calls(host::OsCall::fsync); };
    ASSERT_EQ((Qor$FILE_OPEN(f, mode), Qor$ERRORCODE()), 0);
    Qor$FILE_SETf(f);
    Qor$FILE_NEXT(f);
    EXPECT_EQ(file.record(), "ONE");
    EXPECT_EQ((Qor$FILE_FLUSH(f), Qor$ERRORCODE()), 0);
    EXPECT_EQ((Qor$FILE_CLOSE(f), Qor$ERRORCODE()), 0);
    EXPECT_EQ(syncs(), 0u) << "read only";
    if (mode == kReadOnlyDenyNone) continue;

    ASSERT_EQ((Qor$FILE_OPEN(f, mode), Qor$ERRORCODE()), 0);
    file.setRecord("NEW");
    ASSERT_EQ((Qor$FILE_ADD(f), Qor$ERRORCODE()), 0);
    EXPECT_EQ((Qor$FILE_FLUSH(f), Qor$ERRORCODE()), 0);
    EXPECT_EQ(syncs(), 1u) << "FLUSH after ADD";
    EXPECT_EQ((Qor$FILE_FLUSH(f), Qor$ERRORCODE()), 0);
    EXPECT_EQ(syncs(), 1u) << "FLUSH with nothing written since";
    ASSERT_EQ((Qor$FILE_ADD(f), Qor$ERRORCODE()), 0);
    EXPECT_EQ((Qor$FILE_CLOSE(f), Qor$ERRORCODE()), 0);
    EXPECT_EQ(syncs(), 2u) << "CLOSE after ADD";
    EXPECT_EQ(diskBytes(path), "ONE\r\nTWO\r\nNEW\r\nNEW\r\n");
    folder.write("sync.txt", "ONE\r\nTWO\r\n");
  }
}

}  // namespace
}  // namespace reliability
