// The host's file statements, seen from a recording driver: the code and slots each sends,
// the texts it leaves for the driver in pop order, the error state cleared before the call,
// and what a statement for a file without a driver does.
#include "host/file_statements.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "recording_driver.h"

namespace {

// These tests send file statements to a recording driver and compare what arrives with what each
// statement should send. The fixture makes one file bound to that driver and two keys on the same
// file; a statement on a key reaches the driver through the key's file. Each call is recorded with
// its code, slots, popped texts and the error at entry. The text stack, the error state and the
// record of calls outlive a test, so they are reset around each one. The last tests cover what is
// kept for a restore and files without a driver.
class FileStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::reset();
    Qor$StackClear();
    Qor$clearerror();
    host::FileDeclaration declaration;
    declaration.name = "demo.txt";
    declaration.driver = &driver_;
    file_ = host::newHostFile(declaration);
    key_.file = file_;
    other_.file = file_;
  }
  void TearDown() override {
    host::deleteHostFile(file_);
    Qor$StackClear();
    Qor$clearerror();
  }

  // Runs one statement with an error left over from before, and answers its one call.
  recording::Call runOne(const std::function<EntryResult()>& statement) {
    // Earlier calls are dropped, so the count of 1 below belongs to this statement alone.
    recording::calls.clear();
    // The leftover error must be gone when the driver is entered; the callers check that
    // errorOnEntry is 0.
    Qor$seterror(99);
    statement();
    EXPECT_EQ(recording::calls.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty list is answered with a blank call instead of
    // reading past its end.
    return recording::calls.empty() ? recording::Call{} : recording::calls[0];
  }

  DrvReg driver_ = recording::registration("STATEMENTS");
  HostFile* file_ = nullptr;
  KeyObject key_{};
  KeyObject other_{};
};

// One row of the table: a statement to run, the operation code it must send and the leading slots
// it must fill. All rows share one function type, so statements on a file ignore the keys and
// statements on a key ignore the file.
struct StatementCase {
  const char* name;
  std::function<EntryResult(HostFile*, KeyObject*, KeyObject*)> run;
  int32_t code;
  std::vector<Slot> slots;  // expected first slots; the sentinels key and other stand for the keys
};

TEST_F(FileStatements, EachSendsItsCodeAndSlotsWithTheErrorCleared) {
  // The table uses -1 and -2 as marks for the two key addresses, which the loop below puts in. No
  // row may use these numbers as real slot values, or they would be swapped for an address.
  const Slot key = -1;    // stands for &key_
  const Slot other = -2;  // stands for &other_
  const StatementCase cases[] = {
      {"OPEN",
       [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_OPEN(f, 0x22); },
       25,
       {0x22}},
      {"SHARE",
       [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_SHARE(f, 0x42); },
       48,
       {0x42}},
      {"CLOSE", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_CLOSE(f); }, 7, {0}},
      {"RELEASE",
       [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_RELEASE(f); },
       104,
       {0}},
      {"CREATE", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_CREATE(f); }, 10, {0}},
      {"REMOVE", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_REMOVE(f); }, 37, {0}},
      {"EMPTY", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_EMPTY(f); }, 13, {0}},
      {"NEXT", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_NEXT(f); }, 24, {0}},
      {"PREV", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_PREV(f); }, 31, {0}},
      {"GETfl", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_GETfl(f, 7); }, 16, {7}},
      {"GETfll",
       [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_GETfll(f, 7, 9); },
       53,
       {7, 9}},
      {"SETf", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_SETf(f); }, 41, {0}},
      {"SETfk",
       [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_SETfk(f, 2); },
       42,
       {0, 2}},
      {"SETfl", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_SETfl(f, 5); }, 43, {5}},
      {"LOCKf", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_LOCKf(f); }, 20, {0}},
      {"LOCKfi",
       [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_LOCKfi(f, 3); },
       21,
       {3}},
      {"UNLOCK", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_UNLOCK(f); }, 50, {0}},
      {"STREAM", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_STREAM(f); }, 18, {0}},
      {"WATCH", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_WATCH(f); }, 19, {0}},
      {"HOLDf", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_HOLDf(f); }, 22, {0}},
      {"HOLDfi",
       [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_HOLDfi(f, 4); },
       32,
       {4}},
      {"ADD", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_ADD(f); }, 1, {0}},
      {"ADDl", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_ADDl(f, 12); }, 51, {12}},
      {"APPEND", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_APPEND(f); }, 4, {0}},
      {"APPENDl",
       [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_APPENDl(f, 12); },
       59,
       {12}},
      {"PUT", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_PUT(f); }, 30, {0}},
      {"PUTp", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_PUTp(f, 5); }, 54, {5}},
      {"PUTpl",
       [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_PUTpl(f, 5, 6); },
       55,
       {5, 6}},
      {"POINTER", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_POINTER(f); }, 27, {0}},
      {"BYTES", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_BYTES(f); }, 52, {0}},
      {"EOF", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_EOF(f); }, 14, {0}},
      {"FLUSH", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_FLUSH(f); }, 29, {0}},
      {"NAME", [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_NAME(f); }, 23, {0}},
      {"POSITIONf",
       [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_POSITIONf(f); },
       61,
       {0}},
      {"CLEARREC",
       [](HostFile* f, KeyObject*, KeyObject*) { return Qor$FILE_CLEARREC(f, 0x20); },
       82,
       {0x20}},
      {"CALL",
       [](HostFile* f, KeyObject*, KeyObject*) {
         // The four values differ, so a slot that is lost or moved on the way shows up in the
         // comparison.
         Slot s[4] = {1, 2, 3, 4};
         return Qor$FILE_CALL(f, 95, s);
       },
       95,
       {1, 2, 3, 4}},
      {"POSITIONk",
       [](HostFile*, KeyObject* k, KeyObject*) { return Qor$FILE_POSITIONk(k); },
       62,
       {key}},
      {"SETk", [](HostFile*, KeyObject* k, KeyObject*) { return Qor$FILE_SETk(k); }, 44, {key, 0}},
      {"SETkk",
       [](HostFile*, KeyObject* k, KeyObject* o) { return Qor$FILE_SETkk(k, o); },
       45,
       {key, other}},
      {"SETkl",
       [](HostFile*, KeyObject* k, KeyObject*) { return Qor$FILE_SETkl(k, 9); },
       46,
       {key, 9}},
      {"SETkkl",
       [](HostFile*, KeyObject* k, KeyObject* o) { return Qor$FILE_SETkkl(k, o, 9); },
       47,
       {key, other, 9}},
  };
  for (const StatementCase& c : cases) {
    // The driver's answer differs for each code, for example 1024 for NEXT with code 24. A
    // statement that returned a constant or an earlier answer would fail.
    recording::behaviour.result = static_cast<EntryResult>(c.code) + 1000;
    EntryResult result = 0;
    // runOne ignores what the statement returns, so the lambda also stores it in result for the
    // check below.
    const recording::Call call = runOne([&] { return result = c.run(file_, &key_, &other_); });
    EXPECT_EQ(result, static_cast<EntryResult>(c.code) + 1000) << c.name;
    EXPECT_EQ(call.code, c.code) << c.name;
    EXPECT_EQ(call.file, file_) << c.name;
    EXPECT_EQ(call.errorOnEntry, 0) << c.name;
    // Only the slots listed in the row are compared; the others are left unchecked.
    for (size_t i = 0; i < c.slots.size(); ++i) {
      // The mark is replaced in a copy, so the table row stays as written.
      Slot expected = c.slots[i];
      if (expected == key) expected = reinterpret_cast<Slot>(&key_);
      if (expected == other) expected = reinterpret_cast<Slot>(&other_);
      EXPECT_EQ(call.slots[i], expected) << c.name << " slot " << i;
    }
    // A statement may leave a text on the stack, which must not reach the driver in the next case.
    Qor$StackClear();
  }
}

using Texts = std::vector<std::optional<std::string>>;

TEST_F(FileStatements, TextsArePushedSoThatTheDriverPopsAFirst) {
  struct TextCase {
    const char* name;
    std::function<EntryResult(HostFile*)> run;
    int32_t code;
    Slot slot;
    Texts texts;  // as the driver pops them: A first
  };
  // The last text pushed is popped first. SETPROP therefore pushes the property name and then the
  // value, and the driver gets "ops.log" before "29443". A length of -1 takes the value up to its
  // terminating zero, while 3 keeps the zero byte inside "a\0b" and drops the rest.
  const TextCase cases[] = {
      {"COPY", [](HostFile* f) { return Qor$FILE_COPY(f, "copy.txt"); }, 9, 0, {"copy.txt"}},
      {"RENAME", [](HostFile* f) { return Qor$FILE_RENAME(f, "new.txt"); }, 38, 0, {"new.txt"}},
      {"COPY null", [](HostFile* f) { return Qor$FILE_COPY(f, nullptr); }, 9, 0, {std::nullopt}},
      {"SEND", [](HostFile* f) { return Qor$FILE_SEND(f, "CLIP=on"); }, 60, 0, {"CLIP=on"}},
      {"GETPROP", [](HostFile* f) { return Qor$FILE_GETPROP(f, "29443", 2); }, 72, 2, {"29443"}},
      {"SETPROP",
       [](HostFile* f) { return Qor$FILE_SETPROP(f, "29443", 1, "ops.log", -1); },
       71,
       1,
       {"ops.log", "29443"}},
      {"SETPROP length",
       [](HostFile* f) { return Qor$FILE_SETPROP(f, "29442", 0, "a\0bcd", 3); },
       71,
       0,
       {std::string("a\0b", 3), "29442"}},
      {"SETPROP null",
       [](HostFile* f) { return Qor$FILE_SETPROP(f, "29443", 0, nullptr, 0); },
       71,
       0,
       {std::nullopt, "29443"}},
  };
  for (const TextCase& c : cases) {
    const recording::Call call = runOne([&] { return c.run(file_); });
    EXPECT_EQ(call.code, c.code) << c.name;
    EXPECT_EQ(call.slots[0], c.slot) << c.name;
    // The optional keeps a null text apart from an empty one, so a null argument must arrive as
    // null.
    EXPECT_EQ(call.texts, c.texts) << c.name;
    EXPECT_EQ(call.errorOnEntry, 0) << c.name;
  }

  // Statements that take a text the caller pushed: it reaches the driver untouched.
  const std::string position("\x05\0\0\0", 4);
  // Codes 66, 63 and 64 stand for REGETf, RESETf and RESETk; only the last works on a key and must
  // also send its address in the first slot.
  for (int32_t code : {66, 63, 64}) {
    // The position holds zero bytes, so its length of 4 is passed; a search for the end would stop
    // after the first byte.
    Qor$PushString(position.data(), 4);
    Qor$StackHeap();
    const recording::Call call = runOne([&] {
      return code == 66   ? Qor$FILE_REGETf(file_)
             : code == 63 ? Qor$FILE_RESETf(file_)
                          : Qor$FILE_RESETk(&key_);
    });
    EXPECT_EQ(call.code, code);
    EXPECT_EQ(call.texts, Texts{position}) << code;
    if (code == 64) {
      EXPECT_EQ(call.slots[0], reinterpret_cast<Slot>(&key_));
    }
  }
}

TEST_F(FileStatements, TheErrorAfterAStatementIsTheDriversOwn) {
  recording::behaviour.error = 33;
  Qor$FILE_NEXT(file_);
  EXPECT_EQ(Qor$ERRORCODE(), 33);
  recording::behaviour.error = 0;
  // The 33 from the statement before must not remain when the driver reports no error.
  Qor$FILE_NEXT(file_);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
}

TEST_F(FileStatements, HoldAndSetByKeyArgumentsAreRememberedForARestore) {
  Drv_FCB block{};
  file_->controlBlock = &block;
  Qor$FILE_HOLDfi(file_, 4);
  Qor$FILE_SETfk(file_, 3);
  // The unary plus hands the macro a value, not a reference to the field in the block.
  EXPECT_EQ(+block.holdArgument, 4);
  EXPECT_EQ(+block.setKeyArgument, 3);
  // The argument is kept only when the driver reports no error. With error 80 the 9 is dropped,
  // and the earlier 4 and 3 stay for a later restore.
  recording::behaviour.error = 80;  // a driver without the operation
  Qor$FILE_HOLDfi(file_, 9);
  Qor$FILE_SETfk(file_, 9);
  EXPECT_EQ(+block.holdArgument, 4);
  EXPECT_EQ(+block.setKeyArgument, 3);
  // The block is a local and ends with this test, but TearDown deletes the file afterwards. A
  // control block still set there would make the delete call the driver with a dead pointer.
  file_->controlBlock = nullptr;
}

TEST_F(FileStatements, AFileWithoutADriverGetsError90AndABalancedStack) {
  // The driver is taken away after the file is made, so the statements find a valid file with no
  // one to call.
  file_->driver = nullptr;
  Qor$seterror(5);
  EXPECT_EQ(Qor$FILE_NEXT(file_), 0u);
  // Error 90 replaces the leftover 5, so the caller sees the failure of this statement and not an
  // old one.
  EXPECT_EQ(Qor$ERRORCODE(), 90);
  EXPECT_EQ(Qor$ERRORFILE(), file_);
  EXPECT_STRNE(Qor$FILEERROR(), "");

  // Texts the statement would have handed over are taken; a text it would leave is there.
  Qor$FILE_COPY(file_, "copy.txt");
  Qor$FILE_SETPROP(file_, "29443", 0, "ops.log", -1);
  Qor$PushString("pos", 3);
  Qor$FILE_RESETf(file_);
  // The three statements above had four texts to take: one for COPY, two for SETPROP and the one
  // pushed by hand for RESETf. Any left behind would be popped by an unrelated statement later.
  EXPECT_EQ(Qor$StackDepth(), 0);
  Qor$FILE_GETPROP(file_, "29443", 0);
  // GETPROP takes its property name but leaves one null answer, because its caller pops a result
  // whether or not a driver ran.
  ASSERT_EQ(Qor$StackDepth(), 1);
  HostString answer{};
  Qor$PopTemp(&answer);
  EXPECT_EQ(answer.text, nullptr);

  // A key without a file, or no key at all, names no file.
  KeyObject orphan{};
  for (KeyObject* key : {&orphan, static_cast<KeyObject*>(nullptr)}) {
    Qor$seterror(5);
    Qor$FILE_SETk(key);
    EXPECT_EQ(Qor$ERRORCODE(), 90);
    // Earlier statements in this test named file_ as the failing file, so null shows that it is
    // not carried over to a key without one.
    EXPECT_EQ(Qor$ERRORFILE(), nullptr);
  }
  // No statement in this test may reach the driver, not even those on the file that was once bound
  // to it.
  EXPECT_TRUE(recording::calls.empty());
}

}  // namespace
