// OEM (code page 437) / ANSI (code page 1252) conversion of a record's string fields.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/texts.h"
#include "layout_fixture.h"

namespace {

using test_layout::field;
using test_layout::Layout;

// One 8-byte string at 0, a 4-byte LONG at 8, a 4-byte PSTRING at 12.
const Layout& mixedLayout() {
  static const Layout layout(
      16, {field(field_type::string, 0, 8), field(0x06, 8, 4), field(field_type::pstring, 12, 4)});
  return layout;
}

TEST(OemAnsiTest, ConvertsEachHighByteBothWays) {
  struct Case {
    unsigned char oem;
    unsigned char ansi;
  };
  const Case cases[] = {
      {0x81, 0xFC},  // u umlaut
      {0x84, 0xE4},  // a umlaut
      {0x8E, 0xC4},  // A umlaut
      {0xE1, 0xDF},  // sharp s
      {0x9C, 0xA3},  // pound sign
      {0x82, 0xE9},  // e acute
  };
  const Layout layout(1, {field(field_type::string, 0, 1)});
  for (const Case& c : cases) {
    char byte = static_cast<char>(c.oem);
    Qor$OEMTOANSIdesc(&byte, layout.get());
    EXPECT_EQ(static_cast<unsigned char>(byte), c.ansi) << std::hex << int(c.oem);
    Qor$ANSITOOEMdesc(&byte, layout.get());
    EXPECT_EQ(static_cast<unsigned char>(byte), c.oem) << std::hex << int(c.ansi);
  }
}

TEST(OemAnsiTest, MissingCharactersBecomeQuestionMarks) {
  const Layout layout(3, {field(field_type::string, 0, 3)});
  // Light shade and a box corner exist only in 437; the euro sign only in 1252, and 0x81 is
  // unassigned in 1252.
  char oem[] = {static_cast<char>(0xB0), static_cast<char>(0xC9), 'A'};
  Qor$OEMTOANSIdesc(oem, layout.get());
  EXPECT_EQ(std::string(oem, 3), "??A");
  char ansi[] = {static_cast<char>(0x80), static_cast<char>(0x81), 'z'};
  Qor$ANSITOOEMdesc(ansi, layout.get());
  EXPECT_EQ(std::string(ansi, 3), "??z");
}

TEST(OemAnsiTest, OnlyTheTextOfStringFieldsChanges) {
  // Bytes below 128 never change; the LONG and the PSTRING's length byte are numbers.
  unsigned char record[16] = {'a',  0x01, 0x7F, 0x81, ' ', '~', 0x00, 0x84,  // STRING
                              0x81, 0x84, 0x9C, 0xE1,                        // LONG
                              0x81, 0x81, 0x84, 0x20};                       // PSTRING
  Qor$OEMTOANSIdesc(reinterpret_cast<char*>(record), mixedLayout().get());
  const unsigned char expected[16] = {'a',  0x01, 0x7F, 0xFC, ' ',  '~',  0x00, 0xE4,
                                      0x81, 0x84, 0x9C, 0xE1, 0x81, 0xFC, 0xE4, 0x20};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(record[i], expected[i]) << "byte " << i;
}

TEST(OemAnsiTest, WalksArraysAndGroupElementsWithinTheRecord) {
  // A group of 2 elements of 3 bytes at 0, holding a 1-byte string array of 2 at offset 1;
  // then a string that runs past the 8-byte record (only its first byte is inside).
  const Layout layout(8, {test_layout::group(0, 3, 1, {2}), field(field_type::string, 1, 1, {2}),
                          field(field_type::string, 7, 4)});
  unsigned char record[12];
  for (unsigned char& byte : record) byte = 0x81;
  Qor$OEMTOANSIdesc(reinterpret_cast<char*>(record), layout.get());
  const unsigned char expected[12] = {0x81, 0xFC, 0xFC, 0x81, 0xFC, 0xFC,
                                      0x81, 0xFC, 0x81, 0x81, 0x81, 0x81};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(record[i], expected[i]) << "byte " << i;
}

TEST(OemAnsiTest, NullLayoutConvertsNothing) {
  char record[] = {static_cast<char>(0x81), 'x'};
  Qor$OEMTOANSIdesc(record, nullptr);
  Qor$ANSITOOEMdesc(record, nullptr);
  EXPECT_EQ(static_cast<unsigned char>(record[0]), 0x81);
  const RecordLayout empty{0, nullptr};
  Qor$OEMTOANSIdesc(record, &empty);
  EXPECT_EQ(static_cast<unsigned char>(record[0]), 0x81);
}

TEST(OemAnsiTest, WorksOnEveryThread) {
  const Layout layout(1, {field(field_type::string, 0, 1)});
  char results[4];
  std::thread threads[4];
  for (int i = 0; i < 4; ++i) {
    threads[i] = std::thread([&, i] {
      results[i] = static_cast<char>(0x81);
      for (int round = 0; round < 1000; ++round) {
        Qor$OEMTOANSIdesc(&results[i], layout.get());
        Qor$ANSITOOEMdesc(&results[i], layout.get());
      }
      Qor$OEMTOANSIdesc(&results[i], layout.get());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (char result : results) EXPECT_EQ(static_cast<unsigned char>(result), 0xFC);
}

}  // namespace
