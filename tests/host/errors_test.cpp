// The per-thread error state, ErrorBlock and the error text table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "host/errors.h"
#include "host/os/os_errors.h"

namespace {

// These tests cover the error state that each thread keeps (code, two texts and the failing file),
// the ErrorBlock that saves and restores it, and the table of error texts. The fixture clears the
// state before and after each of its tests, because they share one thread and would otherwise see
// each other's errors. File pointers are made from plain numbers: they are only stored and
// compared, never followed. The text tests need no state and ask the table directly.
HostFile* fakeFile(uintptr_t n) {
  return reinterpret_cast<HostFile*>(n);
}

class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { Qor$clearerror(); }
  void TearDown() override { Qor$clearerror(); }
};

TEST_F(ErrorsTest, CodeTextsAndFileFormOneState) {
  Qor$seterror(33);
  Qor$setfileerror("Access violation", "frame 1\nframe 2\n");
  Qor$SetErrorFile(fakeFile(0x1000));
  EXPECT_EQ(Qor$ERRORCODE(), 33);
  EXPECT_STREQ(Qor$ERROR(), Qor$ErrorText(33));
  EXPECT_STREQ(Qor$FILEERROR(), "Access violation");
  EXPECT_STREQ(Qor$FILEERRORSTACK(), "frame 1\nframe 2\n");
  EXPECT_EQ(Qor$ERRORFILE(), fakeFile(0x1000));

  Qor$seterror(0);  // clears the code only
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_STREQ(Qor$FILEERROR(), "Access violation");

  // Both texts are replaced in one call, so a null message empties the first instead of keeping
  // "Access violation".
  Qor$setfileerror(nullptr, "only the second");
  EXPECT_STREQ(Qor$FILEERROR(), "");
  EXPECT_STREQ(Qor$FILEERRORSTACK(), "only the second");

  Qor$clearerror();
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_STREQ(Qor$FILEERROR(), "");
  EXPECT_STREQ(Qor$FILEERRORSTACK(), "");
  EXPECT_EQ(Qor$ERRORFILE(), nullptr);
}

TEST_F(ErrorsTest, FileErrorTextsMayBePassedBackIn) {
  const std::string longText = "a message long enough to live on the heap, not inline";
  Qor$setfileerror(longText.c_str(), "x");
  // Both arguments point into the state that the call overwrites. They must be copied before
  // either is stored, or the swap would read a changed or freed text; the long message makes sure
  // that its storage is on the heap.
  Qor$setfileerror(Qor$FILEERRORSTACK(), Qor$FILEERROR());
  EXPECT_STREQ(Qor$FILEERROR(), "x");
  EXPECT_EQ(Qor$FILEERRORSTACK(), longText);
}

TEST_F(ErrorsTest, EachThreadHasItsOwnState) {
  Qor$seterror(5);
  // These values are set before the other thread starts, so its reading 0 and an empty text shows
  // that nothing is inherited.
  Qor$setfileerror("main", nullptr);
  int32_t seenCode = -1;
  std::string seenMessage = "unset";
  std::thread other([&] {
    seenCode = Qor$ERRORCODE();
    seenMessage = Qor$FILEERROR();
    Qor$seterror(32);
    Qor$setfileerror("other", nullptr);
  });
  // The join comes first, so that the captured variables are complete when they are read here.
  other.join();
  EXPECT_EQ(seenCode, 0);
  EXPECT_EQ(seenMessage, "");
  EXPECT_EQ(Qor$ERRORCODE(), 5);
  EXPECT_STREQ(Qor$FILEERROR(), "main");
}

TEST_F(ErrorsTest, ErrorBlockRestoresTheWholeState) {
  ErrorBlock block;
  Qor$seterror(90);
  Qor$setfileerror("fault", "stack");
  Qor$SetErrorFile(fakeFile(0x2000));
  block.save();
  EXPECT_EQ(block.code(), 90);

  // The live state is changed in every part after the save, so the values checked below can only
  // come from the block.
  Qor$clearerror();
  Qor$seterror(2);
  Qor$setfileerror("other", nullptr);
  block.restore();
  EXPECT_EQ(Qor$ERRORCODE(), 90);
  EXPECT_STREQ(Qor$FILEERROR(), "fault");
  EXPECT_STREQ(Qor$FILEERRORSTACK(), "stack");
  EXPECT_EQ(Qor$ERRORFILE(), fakeFile(0x2000));

  // A second save replaces the first.
  Qor$clearerror();
  Qor$seterror(47);
  block.save();
  Qor$seterror(3);
  block.restore();
  EXPECT_EQ(Qor$ERRORCODE(), 47);
  EXPECT_STREQ(Qor$FILEERROR(), "");
  EXPECT_EQ(Qor$ERRORFILE(), nullptr);
}

TEST_F(ErrorsTest, AnUnsavedBlockRestoresAClearState) {
  Qor$seterror(8);
  Qor$setfileerror("m", "s");
  Qor$SetErrorFile(fakeFile(0x3000));
  const ErrorBlock empty;
  empty.restore();
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_STREQ(Qor$FILEERROR(), "");
  EXPECT_EQ(Qor$ERRORFILE(), nullptr);
}

TEST(ErrorTexts, EveryCodeInUseHasItsOwnText) {
  // The driver's codes and the file primitives' numbers.
  const int32_t codes[] = {2,  3,  4,  5,  6,  8,  17, 19, 31, 32, 33, 35,  37,
                           39, 45, 47, 52, 54, 75, 78, 80, 81, 87, 90, 206, 995};
  std::set<std::string> texts;
  for (int32_t code : codes) {
    const char* text = Qor$ErrorText(code);
    ASSERT_NE(text, nullptr);
    EXPECT_STRNE(text, "") << code;
    // A text that contains its own number is taken for the fallback given to unknown codes, so
    // table texts must not quote their code.
    EXPECT_EQ(std::strstr(text, std::to_string(code).c_str()), nullptr)
        << code << " fell back to the numbered text: " << text;
    texts.insert(text);
  }
  // The set drops duplicates, so its size falls below the number of codes as soon as two of them
  // share a text.
  EXPECT_EQ(texts.size(), sizeof codes / sizeof codes[0]) << "two codes share a text";
}

TEST(ErrorTexts, AnUnknownCodeNamesItsNumber) {
  EXPECT_NE(std::strstr(Qor$ErrorText(12345), "12345"), nullptr);
  EXPECT_NE(std::strstr(Qor$ErrorText(-7), "-7"), nullptr);
}

}  // namespace

TEST(ErrorTexts, EveryNumberTheFilePrimitivesAnswerHasText) {
  for (int errnoValue = 1; errnoValue < 200; ++errnoValue) {
    for (host::OsErrorUse use : {host::OsErrorUse::file, host::OsErrorUse::lock}) {
      const int32_t code = host::hostErrorFromErrno(errnoValue, use, nullptr);
      // The comparison is with the whole fallback text, so code 5 would fail only on exactly
      // "Error 5".
      EXPECT_NE(std::string(Qor$ErrorText(code)), "Error " + std::to_string(code))
          << "errno " << errnoValue << " answers " << code << ", which has no text";
    }
  }
}
