// The per-thread string stack (borrowed and owned entries) and DynStr.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "host/os/os_calls.h"
#include "host/string_stack.h"

namespace {

// Checks the string stack of each thread and DynStr, a growing text that can be pushed to the
// stack and filled from it. popText takes the top entry through Qor$PopTemp, shows null as
// "<null>" to tell it from an empty text, and frees the copy, which belongs to the caller. Entries
// would carry over from one test to the next on the same thread, so the fixture clears the stack
// before and after each of its tests. ReallocRefusal makes growth fail for as long as it is in
// scope.
std::string popText() {
  HostString popped;
  Qor$PopTemp(&popped);
  std::string text = popped.text ? std::string(popped.text, popped.length) : "<null>";
  Qor$freestr(popped.text);
  return text;
}

class StringStackTest : public ::testing::Test {
 protected:
  void SetUp() override { Qor$StackClear(); }
  void TearDown() override { Qor$StackClear(); }
};

TEST_F(StringStackTest, BorrowedEntryReadsTheTextWhenPopped) {
  char buffer[] = "before";
  Qor$PushString(buffer, 6);
  // The entry still refers to buffer, so this overwrite of the same six bytes is what the pop
  // returns.
  std::memcpy(buffer, "AFTER!", 6);
  HostString popped;
  Qor$PopTemp(&popped);
  ASSERT_NE(popped.text, nullptr);
  EXPECT_NE(popped.text, buffer) << "a popped address must be the caller's own copy";
  EXPECT_EQ(std::string(popped.text, popped.length), "AFTER!");
  Qor$freestr(popped.text);
}

TEST_F(StringStackTest, StackHeapDetachesTheTopEntryFromItsText) {
  char buffer[] = "kept";
  Qor$PushString(buffer, 4);
  // From here the entry has its own copy of the text, and overwriting buffer no longer reaches it.
  Qor$StackHeap();
  std::memcpy(buffer, "gone", 4);
  EXPECT_EQ(popText(), "kept");
}

TEST_F(StringStackTest, EntriesPopLastInFirstOut) {
  Qor$PushString("B", 1);
  Qor$PushString("A", 1);
  Qor$PushNull();
  EXPECT_EQ(Qor$StackDepth(), 3);
  // Starting from a bad pointer and 99 proves that popping a null entry writes both members.
  HostString popped{reinterpret_cast<char*>(1), 99};
  Qor$PopTemp(&popped);
  EXPECT_EQ(popped.text, nullptr);
  EXPECT_EQ(popped.length, 0);
  EXPECT_EQ(popText(), "A");
  EXPECT_EQ(popText(), "B");
  // An empty stack pops as null, 0.
  popped = {reinterpret_cast<char*>(1), 99};
  Qor$PopTemp(&popped);
  EXPECT_EQ(popped.text, nullptr);
  EXPECT_EQ(popped.length, 0);
}

TEST_F(StringStackTest, HostStringLengthConventions) {
  Qor$PushString("up to the NUL", -1);
  EXPECT_EQ(popText(), "up to the NUL");
  // With -2 the first byte is the count, here 5 of the nine characters that follow. The literal is
  // split because c is a hex digit and would otherwise join the \x05 escape.
  Qor$PushString(
      "\x05"
      "countedXX",
      -2);
  EXPECT_EQ(popText(), "count");
  // A negative length other than -1 and -2 gives an empty text, while a null text stays null
  // whatever its length.
  Qor$PushString("nonsense", -9);
  EXPECT_EQ(popText(), "");
  Qor$PushString(nullptr, 5);
  EXPECT_EQ(popText(), "<null>");
}

TEST_F(StringStackTest, PopStringFitsTheTextIntoAField) {
  struct Case {
    const char* pushed;
    uint32_t size;
    const char* field;
  };
  const Case cases[] = {
      {"abc", 6, "abc   "}, {"abcdef", 6, "abcdef"}, {"abcdefgh", 6, "abcdef"},
      {"", 3, "   "},       {nullptr, 4, "    "},
  };
  for (const Case& c : cases) {
    if (c.pushed) {
      Qor$PushString(c.pushed, -1);
    } else {
      Qor$PushNull();
    }
    char field[16];
    // The longest field takes 6 of the 16 bytes, so a # remains behind each field to reveal a
    // write past its end.
    std::memset(field, '#', sizeof field);
    // Short text is padded with blanks and long text is cut: in 6 bytes, "abc" gains three blanks
    // and "abcdefgh" loses "gh". Null fills the field with blanks, as an empty text does.
    Qor$PopString(field, c.size);
    EXPECT_EQ(std::string(field, c.size), c.field) << (c.pushed ? c.pushed : "null");
    EXPECT_EQ(field[c.size], '#') << "wrote past the field";
  }
  EXPECT_EQ(Qor$StackDepth(), 0);
}

TEST_F(StringStackTest, EachThreadHasItsOwnStack) {
  Qor$PushString("main", -1);
  // Starts at -1 so that the expected 0 can come only from the other thread.
  int32_t depthSeen = -1;
  std::thread other([&] {
    depthSeen = Qor$StackDepth();
    Qor$PushString("left behind", -1);
    Qor$StackHeap();  // an owned entry the thread's exit must free
  });
  other.join();
  EXPECT_EQ(depthSeen, 0);
  EXPECT_EQ(popText(), "main");
}

// Makes the Nth realloc through the host's call table fail (1 = the next one).
class ReallocRefusal {
 public:
  explicit ReallocRefusal(int nth) {
    countdown = nth;
    host::osCalls().realloc = refuse;
  }
  ~ReallocRefusal() { host::osCalls().realloc = host::realOsCalls().realloc; }

 private:
  static inline int countdown = 0;
  static void* refuse(void* block, size_t size) {
    // Only one call is refused: with nth 1 the countdown reaches 0 at once, then goes negative and
    // lets later calls through.
    if (--countdown == 0) return nullptr;
    return host::realOsCalls().realloc(block, size);
  }
};

TEST(DynStrTest, GrowsAcrossManyDoublingsAndStaysTerminated) {
  DynStr text;
  EXPECT_STREQ(text.text(), "");
  std::string expected;
  // The pieces add up to 8890 bytes, from 2 bytes for "0," to 5 for "1999,".
  for (int i = 0; i < 2000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    text.append(piece.c_str());
    expected += piece;
  }
  ASSERT_FALSE(text.failed());
  EXPECT_EQ(text.length(), expected.size());
  EXPECT_EQ(std::string(text.text()), expected);  // also checks the NUL right after
}

TEST(DynStrTest, AppendsItsOwnText) {
  DynStr text;
  text.append("0123456789abcdefghijklmnopqrstu");  // 31 bytes: the next append must grow
  // The source lies in the very buffer that growing may move, so its old address cannot be relied
  // on once realloc has run.
  text.append(text.text(), text.length());
  EXPECT_STREQ(text.text(), "0123456789abcdefghijklmnopqrstu0123456789abcdefghijklmnopqrstu");
}

TEST(DynStrTest, AppendNumber) {
  DynStr text;
  text.appendNumber(0);
  text.append(" ");
  text.appendNumber(-42);
  text.append(" ");
  // INT64_MIN has no positive counterpart in 64 signed bits, so its digits cannot be had by simply
  // negating it.
  text.appendNumber(INT64_MIN);
  EXPECT_STREQ(text.text(), "0 -42 -9223372036854775808");
}

TEST(DynStrTest, RefusedGrowthKeepsTheOldText) {
  DynStr text;
  text.append("short");
  {
    ReallocRefusal refusal(1);
    text.append(std::string(100, 'x').c_str());
  }
  EXPECT_TRUE(text.failed());
  EXPECT_STREQ(text.text(), "short");
  EXPECT_EQ(text.length(), 5u);
  text.append(" and more");  // memory is back
  EXPECT_STREQ(text.text(), "short and more");
  // Clearing resets the failure flag along with the text.
  text.clear();
  EXPECT_FALSE(text.failed());
  EXPECT_STREQ(text.text(), "");
}

TEST(DynStrTest, ReserveAndSetLengthWriteInPlace) {
  DynStr text;
  char* buffer = text.reserve(100);
  ASSERT_NE(buffer, nullptr);
  std::memcpy(buffer, "filled in place", 15);
  // The 15 bytes were copied without a NUL; setLength ends the text, and the shorter length below
  // cuts it the same way.
  text.setLength(15);
  EXPECT_STREQ(text.text(), "filled in place");
  text.setLength(6);
  EXPECT_STREQ(text.text(), "filled");
  {
    ReallocRefusal refusal(1);
    EXPECT_EQ(text.reserve(1000), nullptr);
  }
  EXPECT_TRUE(text.failed());
  EXPECT_STREQ(text.text(), "filled");
}

TEST(DynStrTest, PushAndPopGoThroughTheStringStack) {
  Qor$StackClear();
  {
    DynStr source;
    source.append("pushed text");
    source.push();
  }  // the pushed entry is a copy: it outlives the DynStr
  ASSERT_EQ(Qor$StackDepth(), 1);
  DynStr target;
  target.append("replaced");
  // Popping replaces the old text rather than adding to it, and a null entry leaves an empty text.
  target.pop();
  EXPECT_STREQ(target.text(), "pushed text");
  EXPECT_EQ(Qor$StackDepth(), 0);

  Qor$PushNull();
  target.pop();
  EXPECT_STREQ(target.text(), "");
  EXPECT_EQ(target.length(), 0u);
}

}  // namespace
