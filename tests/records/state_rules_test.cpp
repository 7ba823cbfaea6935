// The host's state rules as a program meets them through its statements: no sequence to
// continue, a closed file, a file already open; what EOF and BYTES answer; position texts too
// short to hold a pointer.
#include <gtest/gtest.h>

#include <functional>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/operations.h"
#include "host/string_stack.h"
#include "records_fixture.h"

namespace {

using namespace records_test;

const std::string kThreeLines = "one\r\ntwo\r\nthree\r\n";

class StateRules : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.write("f.txt", kThreeLines);
    file_ = declare(scratch_.path("f.txt"));
    f = file_.get();
  }
  void TearDown() override { EXPECT_EQ(Qor$StackDepth(), 0) << "the string stack is unbalanced"; }

  std::string onDisk() const { return scratch_.bytes("f.txt"); }

  Scratch scratch_;
  Declared file_;
  HostFile* f = nullptr;
};

TEST_F(StateRules, SequentialReadsNeedASequenceSinceTheOpen) {
  ASSERT_EQ(answer(Qor$FILE_OPEN(f, kReadWriteDenyWrite)).error, 0);
  setRecord(f, "untouched");
  EXPECT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{33, "untouched"}));
  EXPECT_EQ(read(f, Qor$FILE_PREV(f)), (Read{33, "untouched"}));
  // A direct read is no sequence either.
  ASSERT_EQ(read(f, Qor$FILE_GETfl(f, 6)), (Read{0, "two"}));
  EXPECT_EQ(read(f, Qor$FILE_NEXT(f)).error, 33);

  // Each positioning statement starts one.
  const std::pair<const char*, std::function<void()>> starts[] = {
      {"SET", [&] { Qor$FILE_SETf(f); }},
      {"SET with a pointer", [&] { Qor$FILE_SETfl(f, 6); }},
      {"RESET",
       [&] {
         pushText(positionOf(11));
         Qor$FILE_RESETf(f);
       }},
  };
  const char* firstRead[] = {"one", "two", "three"};
  for (size_t i = 0; i < std::size(starts); ++i) {
    SCOPED_TRACE(starts[i].first);
    ASSERT_EQ(answer(Qor$FILE_CLOSE(f)).error, 0);
    ASSERT_EQ(answer(Qor$FILE_OPEN(f, kReadWriteDenyWrite)).error, 0);
    EXPECT_EQ(read(f, Qor$FILE_NEXT(f)).error, 33) << "the open ends the old sequence";
    starts[i].second();
    ASSERT_EQ(Qor$ERRORCODE(), 0);
    EXPECT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{0, firstRead[i]}));
  }
}

// Every statement that needs an open file answers 37 before the first open and after a
// close, leaves the file alone and keeps the string stack balanced.
TEST_F(StateRules, AClosedFileAnswers37) {
  struct Statement {
    const char* name;
    std::function<EntryResult()> run;
    uint64_t result;  // what the entry answers on error (EOF answers 1)
    bool leavesText;
  };
  const Statement statements[] = {
      {"ADD", [&] { return Qor$FILE_ADD(f); }, 0, false},
      {"ADD length", [&] { return Qor$FILE_ADDl(f, 3); }, 0, false},
      {"APPEND", [&] { return Qor$FILE_APPEND(f); }, 0, false},
      {"APPEND length", [&] { return Qor$FILE_APPENDl(f, 3); }, 0, false},
      {"PUT", [&] { return Qor$FILE_PUT(f); }, 0, false},
      {"PUT pointer", [&] { return Qor$FILE_PUTp(f, 1); }, 0, false},
      {"PUT pointer length", [&] { return Qor$FILE_PUTpl(f, 1, 0); }, 0, false},
      {"EMPTY", [&] { return Qor$FILE_EMPTY(f); }, 0, false},
      {"GET", [&] { return Qor$FILE_GETfl(f, 1); }, 0, false},
      {"GET length", [&] { return Qor$FILE_GETfll(f, 1, 3); }, 0, false},
      {"NEXT", [&] { return Qor$FILE_NEXT(f); }, 0, false},
      {"PREVIOUS", [&] { return Qor$FILE_PREV(f); }, 0, false},
      {"SET", [&] { return Qor$FILE_SETf(f); }, 0, false},
      {"SET pointer", [&] { return Qor$FILE_SETfl(f, 1); }, 0, false},
      {"RESET",
       [&] {
         pushText(positionOf(1));
         return Qor$FILE_RESETf(f);
       },
       0, false},
      {"REGET",
       [&] {
         pushText(positionOf(1));
         return Qor$FILE_REGETf(f);
       },
       0, false},
      {"POSITION", [&] { return Qor$FILE_POSITIONf(f); }, 0, true},
      {"POINTER", [&] { return Qor$FILE_POINTER(f); }, 0, false},
      {"BYTES", [&] { return Qor$FILE_BYTES(f); }, 0, false},
      {"EOF", [&] { return Qor$FILE_EOF(f); }, 1, false},
      {"LOCK", [&] { return Qor$FILE_LOCKf(f); }, 0, false},
      {"LOCK timed", [&] { return Qor$FILE_LOCKfi(f, 0); }, 0, false},
      {"UNLOCK", [&] { return Qor$FILE_UNLOCK(f); }, 0, false},
      {"FLUSH", [&] { return Qor$FILE_FLUSH(f); }, 0, false},
  };
  for (const bool afterClose : {false, true}) {
    if (afterClose) {
      ASSERT_EQ(answer(Qor$FILE_OPEN(f, kReadWriteDenyWrite)).error, 0);
      ASSERT_EQ(answer(Qor$FILE_CLOSE(f)).error, 0);
    }
    for (const Statement& statement : statements) {
      SCOPED_TRACE(testing::Message() << statement.name << (afterClose ? " after CLOSE" : ""));
      setRecord(f, "NEW LINE");
      const int32_t depth = Qor$StackDepth();
      EXPECT_EQ(answer(statement.run()), (Answer{37, statement.result}));
      EXPECT_EQ(Qor$StackDepth(), depth + (statement.leavesText ? 1 : 0));
      if (statement.leavesText) popText();
      EXPECT_EQ(record(f), "NEW LINE");
      EXPECT_EQ(onDisk(), kThreeLines);
    }
  }
}

// Statements that need a closed file answer 52 on an open one; the file stays open, in place
// and unchanged.
TEST_F(StateRules, AnOpenFileRefusesWholeFileStatementsWith52) {
  ASSERT_EQ(answer(Qor$FILE_OPEN(f, kReadWriteDenyWrite)).error, 0);
  const std::pair<const char*, std::function<EntryResult()>> statements[] = {
      {"OPEN", [&] { return Qor$FILE_OPEN(f, kReadWriteDenyWrite); }},
      {"SHARE", [&] { return Qor$FILE_SHARE(f, kReadWriteDenyNone); }},
      {"CREATE", [&] { return Qor$FILE_CREATE(f); }},
      {"REMOVE", [&] { return Qor$FILE_REMOVE(f); }},
      {"RENAME", [&] { return Qor$FILE_RENAME(f, scratch_.path("moved.txt").c_str()); }},
  };
  for (const auto& [name, run] : statements) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer(run()).error, 52);
    EXPECT_EQ(onDisk(), kThreeLines);
    EXPECT_EQ(scratch_.bytes("moved.txt"), "<missing>");
  }
  // Still open: the refused CREATE did not mark the block for disposal.
  ASSERT_EQ(answer(Qor$FILE_SETf(f)).error, 0);
  EXPECT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{0, "one"}));
}

TEST_F(StateRules, EofAndBytesFollowTheLastStatement) {
  scratch_.write("empty.txt", "");
  Declared empty = declare(scratch_.path("empty.txt"));
  ASSERT_EQ(answer(Qor$FILE_OPEN(empty.get(), kReadWriteDenyWrite)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_SETf(empty.get())).error, 0);
  EXPECT_EQ(answer(Qor$FILE_EOF(empty.get())), (Answer{0, 1}));
  EXPECT_EQ(answer(Qor$FILE_BYTES(empty.get())), (Answer{0, 0}));
  EXPECT_EQ(read(empty.get(), Qor$FILE_NEXT(empty.get())).error, 33);
  ASSERT_EQ(answer(Qor$FILE_SETf(empty.get())).error, 0);
  EXPECT_EQ(read(empty.get(), Qor$FILE_PREV(empty.get())).error, 33);

  ASSERT_EQ(answer(Qor$FILE_OPEN(f, kReadWriteDenyWrite)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_SETf(f)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_EOF(f)), (Answer{0, 0}));
  EXPECT_EQ(answer(Qor$FILE_BYTES(f)), (Answer{0, kThreeLines.size()}));
  ASSERT_EQ(read(f, Qor$FILE_NEXT(f)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_BYTES(f)), (Answer{0, 5})) << "one CR LF";
  ASSERT_EQ(read(f, Qor$FILE_GETfl(f, 11)), (Read{0, "three"}));
  EXPECT_EQ(answer(Qor$FILE_BYTES(f)), (Answer{0, 7}));
  setRecord(f, "four");
  ASSERT_EQ(answer(Qor$FILE_ADD(f)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_BYTES(f)), (Answer{0, kThreeLines.size() + 6}));
  // Positioning also hands BYTES back to the file's length.
  ASSERT_EQ(read(f, Qor$FILE_GETfl(f, 1)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_SETfl(f, 6)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_BYTES(f)), (Answer{0, kThreeLines.size() + 6}));
  // EOF looks where the next NEXT would read: at the last record, then past it.
  ASSERT_EQ(answer(Qor$FILE_SETfl(f, 18)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_EOF(f)), (Answer{0, 0}));
  ASSERT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{0, "four"}));
  EXPECT_EQ(answer(Qor$FILE_EOF(f)), (Answer{0, 1}));
}

// A position text holds a 4-byte pointer; a shorter one is refused with 33, and neither the
// sequence, the current record nor the record buffer changes.
TEST_F(StateRules, ShortPositionTextsAnswer33AndChangeNothing) {
  ASSERT_EQ(answer(Qor$FILE_OPEN(f, kReadWriteDenyWrite)).error, 0);
  for (const std::string& shortText :
       {std::string(), std::string("\x06", 1), std::string("\x06\0\0", 3)}) {
    SCOPED_TRACE(testing::Message() << shortText.size() << " bytes");
    // Before any sequence: a refused RESET starts none.
    pushText(shortText);
    EXPECT_EQ(answer(Qor$FILE_RESETf(f)).error, 33);
    EXPECT_EQ(read(f, Qor$FILE_NEXT(f)).error, 33) << "a refused RESET started a sequence";

    ASSERT_EQ(answer(Qor$FILE_SETf(f)).error, 0);
    ASSERT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{0, "one"}));
    pushText(shortText);
    EXPECT_EQ(answer(Qor$FILE_RESETf(f)).error, 33);
    pushText(shortText);
    EXPECT_EQ(read(f, Qor$FILE_REGETf(f)), (Read{33, "one"}));
    EXPECT_EQ(answer(Qor$FILE_POINTER(f)), (Answer{0, 1}));
    EXPECT_EQ(read(f, Qor$FILE_NEXT(f)), (Read{0, "two"}));

    ASSERT_EQ(answer(Qor$FILE_CLOSE(f)).error, 0);
    ASSERT_EQ(answer(Qor$FILE_OPEN(f, kReadWriteDenyWrite)).error, 0);
  }
}

}  // namespace
