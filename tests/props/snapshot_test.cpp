// File state snapshots end to end: SNAPSHOT, RESTORE and FREESNAPSHOT through the entry
// function, with the restore's own statements running as nested calls for the same file.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host/os/fault_injection.h"

#include "entry_fixture.h"

namespace {

constexpr int32_t kOpenMode = 0x42;  // read and write, others may do anything

class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    path = scratch.write("lines.txt", "aa\r\nbb\r\ncc\r\ndd\r\n");
    file = std::make_unique<Declared>(textFile(path));
  }
  HostFile* f() { return file->get(); }
  Drv_FCB* block() { return file->block(); }
  void open(int32_t mode = kOpenMode) {
    Qor$FILE_OPEN(f(), mode);
    ASSERT_EQ(Qor$ERRORCODE(), 0);
  }
  std::string next() {
    Qor$FILE_NEXT(f());
    return Qor$ERRORCODE() == 0 ? file->record() : "error " + std::to_string(Qor$ERRORCODE());
  }
  Slot snapshot(uint8_t flag = 0) {
    Slot handle = static_cast<Slot>(statement(f(), op::SNAPSHOT, {flag}));
    EXPECT_EQ(Qor$ERRORCODE(), 0);
    EXPECT_NE(handle, 0);
    return handle;
  }
  int32_t restore(Slot handle, uint8_t keepImage) {
    statement(f(), op::RESTORE, {handle, keepImage});
    return Qor$ERRORCODE();
  }
  void freeSnapshot(Slot handle) {
    statement(f(), op::FREESNAPSHOT, {handle});
    EXPECT_EQ(Qor$ERRORCODE(), 0);
  }
  bool isOpen() { return block() != nullptr && (block()->stateFlags & state::open) != 0; }

  ScratchFolder scratch;
  std::string path;
  std::unique_ptr<Declared> file;
};

TEST_F(Snapshots, RestoreKeepingTheImageReturnsToTheSavedRecordAndSequence) {
  open();
  Qor$FILE_SETf(f());
  EXPECT_EQ(next(), "aa");
  EXPECT_EQ(next(), "bb");
  Slot saved = snapshot();
  EXPECT_EQ(next(), "cc");
  EXPECT_EQ(next(), "dd");
  EXPECT_EQ(restore(saved, 1), 0);
  EXPECT_EQ(file->record(), "bb");
  EXPECT_EQ(next(), "cc");
  EXPECT_EQ(next(), "dd");
  freeSnapshot(saved);
  Qor$FILE_CLOSE(f());
}

TEST_F(Snapshots, RestoreWithoutTheImageKeepsTheCurrentRecord) {
  open();
  Qor$FILE_SETf(f());
  next();
  Slot saved = snapshot();
  next();
  next();
  ASSERT_EQ(file->record(), "cc");
  EXPECT_EQ(restore(saved, 0), 0);
  EXPECT_EQ(file->record(), "cc");  // the program's record survives
  EXPECT_EQ(next(), "bb");          // the position is the saved one
  freeSnapshot(saved);
  Qor$FILE_CLOSE(f());
}

TEST_F(Snapshots, SnapshotOfAClosedFileClosesItAgain) {
  Slot closed = snapshot();
  open();
  Qor$FILE_SETf(f());
  next();
  EXPECT_EQ(restore(closed, 1), 0);
  EXPECT_FALSE(isOpen());
  Qor$FILE_NEXT(f());
  EXPECT_EQ(Qor$ERRORCODE(), 37);  // not open: nothing else was replayed
  freeSnapshot(closed);
}

TEST_F(Snapshots, SnapshotOfAnOpenFileReopensItWithTheSavedMode) {
  open(0x22);
  Qor$FILE_SETf(f());
  EXPECT_EQ(next(), "aa");
  Slot saved = snapshot();
  Qor$FILE_CLOSE(f());
  ASSERT_FALSE(isOpen());
  EXPECT_EQ(restore(saved, 1), 0);
  EXPECT_TRUE(isOpen());
  EXPECT_EQ(+(block()->lastOpenMode), 0x22);
  EXPECT_EQ(file->record(), "aa");
  EXPECT_EQ(next(), "bb");
  freeSnapshot(saved);
  Qor$FILE_CLOSE(f());
}

TEST_F(Snapshots, AnotherFilesSnapshotAnswers47AndRestoresNothing) {
  Declared other(textFile(scratch.write("other.txt", "zz\r\n")));
  Qor$FILE_OPEN(other.get(), kOpenMode);
  Slot foreign = static_cast<Slot>(statement(other.get(), op::SNAPSHOT, {0}));
  ASSERT_NE(foreign, 0);
  open();
  Qor$FILE_SETf(f());
  next();
  uint32_t position = block()->nextPosition;
  EXPECT_EQ(restore(foreign, 1), 47);
  EXPECT_EQ(file->record(), "aa");
  EXPECT_EQ(+(block()->nextPosition), position);
  EXPECT_TRUE(isOpen());
  EXPECT_EQ(+(block()->disposePending), 1);  // error 47 marks the block for disposal
  statement(other.get(), op::FREESNAPSHOT, {foreign});
  Qor$FILE_CLOSE(other.get());
}

TEST_F(Snapshots, NullHandles) {
  EXPECT_EQ(restore(0, 1), 78);
  freeSnapshot(0);
}

TEST_F(Snapshots, SequenceFollowedByOtherRecordedOperationsIsRestored) {
  open();
  Qor$FILE_SETf(f());
  next();
  EXPECT_EQ(next(), "bb");
  Qor$FILE_GETfl(f(), 1);  // recorded after the NEXT: the sequence still stands on "bb"
  ASSERT_EQ(file->record(), "aa");
  Slot saved = snapshot();
  next();
  next();
  EXPECT_EQ(restore(saved, 1), 0);
  EXPECT_EQ(file->record(), "aa");
  EXPECT_EQ(next(), "cc");
  freeSnapshot(saved);
  Qor$FILE_CLOSE(f());
}

TEST_F(Snapshots, RestorePutsBackTheErrorStateSavedWithTheSnapshot) {
  open();
  Qor$FILE_SETf(f());
  EXPECT_EQ(next(), "aa");
  Qor$FILE_GETfl(f(), 1000);  // no record there
  int32_t failure = Qor$ERRORCODE();
  ASSERT_NE(failure, 0);
  // Called as the host's own bookkeeping would, without clearing the error first.
  Slot slots[2] = {0, 0};
  Slot saved = static_cast<Slot>(ASCII(op::SNAPSHOT, f(), slots));
  ASSERT_NE(saved, 0);
  EXPECT_EQ(Qor$ERRORCODE(), failure);
  next();
  EXPECT_EQ(restore(saved, 1), failure);  // the saved error, in the host's state again
  EXPECT_EQ(next(), "bb");
  freeSnapshot(saved);
  Qor$FILE_CLOSE(f());
}

// A NEXT the host refused (no SET after the open) leaves its position to the restore, which
// hands it to the dispatcher: the next NEXT first re-reads the saved record and then reads
// on, over the file as it is by then. The restore itself answers whether the current record
// (the GET's) could be made current again.
TEST_F(Snapshots, PendingSequenceIsReSynchronisedAtTheNextNext) {
  struct Case {
    const char* what;
    const char* contents;  // the file when the snapshot is restored
    int32_t answer;        // the restore's
    const char* expected;  // what the next NEXT answers
  } cases[] = {
      {"file unchanged", "aa\r\nbb\r\ncc\r\ndd\r\n", 0, "cc"},
      {"saved record deleted", "aa\r\ncc\r\ndd\r\n", 0, "dd"},
      {"saved record gone with the end", "aa\r\n", 33, "error 33"},
  };
  for (const Case& c : cases) {
    scratch.write("lines.txt", "aa\r\nbb\r\ncc\r\ndd\r\n");
    open();
    Qor$FILE_GETfl(f(), 5);  // "bb"
    ASSERT_EQ(file->record(), "bb");
    Qor$FILE_NEXT(f());
    ASSERT_EQ(Qor$ERRORCODE(), 33) << "NEXT without a sequence is refused";
    Slot saved = snapshot();
    Qor$FILE_CLOSE(f());
    scratch.write("lines.txt", c.contents);
    EXPECT_EQ(restore(saved, 1), c.answer) << c.what;
    EXPECT_TRUE(isOpen()) << c.what;
    EXPECT_NE(+(block()->pendingPosition), nullptr) << c.what;
    EXPECT_EQ(next(), c.expected) << c.what;
    EXPECT_EQ(+(block()->pendingPosition), nullptr) << c.what;  // dropped by the NEXT
    freeSnapshot(saved);
    Qor$FILE_CLOSE(f());
  }
}

// After RESTORE the file does what it did right after the SNAPSHOT, whatever operations came
// after the sequence's own: the same record is current (and a PUT rewrites it) and sequential
// reading goes on from the same place. Each case runs once without the restore, for what the
// program expects, and once with a snapshot, a wander through the file and the restore.
TEST_F(Snapshots, RestoreBringsBackTheCurrentRecordAndWhereReadingGoesOn) {
  const struct Case {
    const char* what;
    std::function<void(HostFile*)> statements;
    bool previous;  // reading goes on with PREVIOUS (else NEXT)
  } cases[] = {
      {"NEXT, NEXT, GET",
       [](HostFile* f) {
         Qor$FILE_SETf(f);
         Qor$FILE_NEXT(f);
         Qor$FILE_NEXT(f);
         Qor$FILE_GETfl(f, 1);
       },
       false},
      {"PREVIOUS, PREVIOUS, GET",
       [](HostFile* f) {
         Qor$FILE_SETf(f);
         Qor$FILE_PREV(f);
         Qor$FILE_PREV(f);
         Qor$FILE_GETfl(f, 1);
       },
       true},
      {"SET with a pointer, GET",
       [](HostFile* f) {
         Qor$FILE_SETfl(f, 9);
         Qor$FILE_GETfl(f, 1);
       },
       false},
      {"RESET, GET",
       [](HostFile* f) {
         Qor$PushString("\x09\x00\x00\x00", 4);
         Qor$FILE_RESETf(f);
         Qor$FILE_GETfl(f, 1);
       },
       false},
      {"SET, GET",  // a PREVIOUS after a GET reads forwards
       [](HostFile* f) {
         Qor$FILE_SETf(f);
         Qor$FILE_GETfl(f, 5);
       },
       true},
  };
  // What the program sees next: the current record's pointer, then either a PUT and the file
  // it leaves, or the record reading goes on to.
  auto goOn = [&](const Case& c, bool put) {
    std::string seen = "pointer " + std::to_string(Qor$FILE_POINTER(f()));
    if (put) {
      std::memcpy(f()->hostRecordBuffer, "ZZ", 2);
      Qor$FILE_PUT(f());
      seen += ", PUT " + std::to_string(Qor$ERRORCODE());
      Qor$FILE_CLOSE(f());
      seen += ", file " + scratch.bytes("lines.txt");
    } else {
      seen += ", then " + (c.previous ? (Qor$FILE_PREV(f()), std::string("PREVIOUS "))
                                      : (Qor$FILE_NEXT(f()), std::string("NEXT ")));
      seen += Qor$ERRORCODE() == 0 ? file->record() : "error " + std::to_string(Qor$ERRORCODE());
      Qor$FILE_CLOSE(f());
    }
    return seen;
  };
  for (const Case& c : cases) {
    for (bool put : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (put ? ", PUT" : ", reading on"));
      scratch.write("lines.txt", "aa\r\nbb\r\ncc\r\ndd\r\n");
      open();
      c.statements(f());
      const std::string expected = goOn(c, put);

      scratch.write("lines.txt", "aa\r\nbb\r\ncc\r\ndd\r\n");
      open();
      c.statements(f());
      Slot saved = snapshot();
      Qor$FILE_SETf(f());
      next();
      next();
      next();
      EXPECT_EQ(restore(saved, 1), 0);
      EXPECT_EQ(goOn(c, put), expected);
      freeSnapshot(saved);
    }
  }
}

// A restore that cannot take a step of the saved state back answers that step's error: the
// reopen of a file removed meanwhile (the file stays closed), and the lock replayed on a file
// whose lock the host now refuses.
TEST_F(Snapshots, ARestoreThatCannotReplayAStepAnswersItsError) {
  open();
  Slot whileOpen = snapshot();
  Qor$FILE_CLOSE(f());
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_EQ(restore(whileOpen, 1), 2);
  EXPECT_FALSE(isOpen());
  freeSnapshot(whileOpen);

  scratch.write("lines.txt", "aa\r\nbb\r\n");
  open();
  Qor$FILE_LOCKf(f());
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  Slot whileLocked = snapshot();
  Qor$FILE_UNLOCK(f());
  {
    host::FaultInjector injector;
    injector.failCall(host::OsCall::fcntlLock, 1, ENOLCK);
    EXPECT_NE(restore(whileLocked, 1), 0);
    EXPECT_EQ(injector.faultsInjected(), 1u);
  }
  EXPECT_EQ(block()->stateFlags & state::locked, 0u);
  EXPECT_EQ(+block()->lockDepth, 0);
  freeSnapshot(whileLocked);
  Qor$FILE_CLOSE(f());

  // The restore's CLOSE cannot write back a buffered line: the line is lost, and the restore
  // answers the write-back's error as a plain CLOSE does.
  Slot whileClosed = snapshot();
  open(0x22);  // deny write: buffered
  std::memcpy(f()->hostRecordBuffer, "ee", 2);
  Qor$FILE_ADD(f());
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  {
    host::FaultInjector injector;
    injector.failCall(host::OsCall::pwrite, 1, ENOSPC, true);
    EXPECT_EQ(restore(whileClosed, 1), 5);
    EXPECT_GT(injector.faultsInjected(), 0u);
  }
  EXPECT_FALSE(isOpen());
  freeSnapshot(whileClosed);
}

// A restore whose saved sequence record is gone (another program cut the file) answers the
// read's error instead of 0; a sequence that stood on no record (a NEXT that found an empty
// file) is restored as it was, with 0.
TEST_F(Snapshots, ARestoreWhoseSequenceRecordIsGoneAnswersTheReadsError) {
  open();
  Qor$FILE_SETf(f());
  EXPECT_EQ(next(), "aa");
  EXPECT_EQ(next(), "bb");
  Slot saved = snapshot();
  scratch.write("lines.txt", "aa\r\n");
  EXPECT_EQ(restore(saved, 1), 33);
  freeSnapshot(saved);
  Qor$FILE_CLOSE(f());

  scratch.write("lines.txt", "");
  open();
  Qor$FILE_SETf(f());
  EXPECT_EQ(next(), "error 33");
  saved = snapshot();
  EXPECT_EQ(restore(saved, 1), 0);
  EXPECT_EQ(next(), "error 33");
  freeSnapshot(saved);
  Qor$FILE_CLOSE(f());
}

// A restore of a locked state on a file that is still locked keeps one lock, so the program's
// UNLOCK gives the file back to other writers.
TEST_F(Snapshots, ARestoreOnAFileStillLockedLeavesOneLockToGiveBack) {
  open();
  Qor$FILE_LOCKf(f());
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  Slot saved = snapshot();
  EXPECT_EQ(restore(saved, 1), 0);
  EXPECT_EQ(+block()->lockDepth, 1);
  Qor$FILE_UNLOCK(f());
  EXPECT_EQ(+block()->lockDepth, 0);
  Declared other(textFile(path));
  Qor$FILE_OPEN(other.get(), kOpenMode);
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  Qor$FILE_LOCKfi(other.get(), 0);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  Qor$FILE_CLOSE(other.get());
  freeSnapshot(saved);
  Qor$FILE_CLOSE(f());
}

}  // namespace
