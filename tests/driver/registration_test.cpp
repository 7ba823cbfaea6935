// The registration record the host reads, and the two names the library shows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "driver/registration.h"
#include "driver_support.h"

namespace {

constexpr uint8_t kHostTable[28] = {0x00, 0xFF, 0xFE, 0xFE, 0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF,
                                    0x7F, 0xFE, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF};
constexpr uint8_t kSupportLists[] = {38, 1,  51, 4,  59, 52, 14, 7,  9,  10, 13,  29, 53, 16,
                                     72, 20, 21, 23, 24, 25, 27, 61, 31, 30, 54,  55, 66, 37,
                                     38, 63, 60, 41, 43, 71, 48, 50, 98, 99, 102, 2,  18, 22};

bool paddedText(const char* field, size_t width, const char* text) {
  const size_t length = std::strlen(text);
  if (std::memcmp(field, text, length) != 0) return false;
  for (size_t i = length; i < width; ++i) {
    if (field[i] != 0) return false;
  }
  return true;
}

// The values every build must hand the host, read through the record's fields.
void expectValues(const DrvReg& record, EntryFunction entry) {
  EXPECT_TRUE(paddedText(record.driverName, 21, "ASCII"));
  EXPECT_TRUE(paddedText(record.companionLibrary, 13, "QorASCX.DLL"));
  EXPECT_TRUE(paddedText(record.description, 31, "ASCII (Text)"));
  EXPECT_TRUE(paddedText(record.secondLibrary, 13, "QorASCS.DLL"));
  EXPECT_EQ(record.makerNotice[40], 0);
  EXPECT_EQ(+record.entryAddress, entry);
  const uint8_t flags[4] = {0x05, 0x00, 0x80, 0x04};
  EXPECT_EQ(std::memcmp(record.capabilityFlags, flags, 4), 0);
  EXPECT_EQ(std::memcmp(record.hostTable, kHostTable, 28), 0);
  // The sizes of the records as built: the host's 50, 33, 28 and 228 bytes on i386, wider
  // where addresses are 8 bytes.
  EXPECT_EQ(+record.fldSize, sizeof(Drv_FLD));
  EXPECT_EQ(+record.kcbSize, sizeof(Drv_KCB));
  EXPECT_EQ(+record.mcbSize, sizeof(Drv_MCB));
  EXPECT_EQ(+record.fcbSize, sizeof(Drv_FCB));
  for (uint8_t byte : record.reserved) EXPECT_EQ(byte, 0);
  ASSERT_NE(+record.supportLists, nullptr);
  EXPECT_EQ(std::memcmp(record.supportLists, kSupportLists, sizeof kSupportLists), 0);
  // Bits 22 and 24 are what two file properties report: both clear.
  const uint32_t word = record.capabilityFlags[0] | record.capabilityFlags[1] << 8 |
                        record.capabilityFlags[2] << 16 | uint32_t{record.capabilityFlags[3]} << 24;
  EXPECT_EQ(word & (1u << 22), 0u);
  EXPECT_EQ(word & (1u << 24), 0u);
}

TEST(Registration, RecordHoldsTheListedValues) {
  expectValues(Asc$DrvReg, &ASCII);
}

#if defined(__i386__)
// On i386 the record is exactly the host's 191 bytes: compare it byte for byte.
TEST(Registration, RecordBytesOnI386) {
  uint8_t expected[191] = {};
  auto put = [&](size_t offset, const void* bytes, size_t length) {
    std::memcpy(expected + offset, bytes, length);
  };
  auto putWord = [&](size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) expected[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, "ASCII", 5);
  put(21, "QorASCX.DLL", 11);
  put(34, Asc$DrvReg.makerNotice, 41);  // a value of the build
  put(75, "ASCII (Text)", 12);
  putWord(106, reinterpret_cast<uint32_t>(&ASCII));
  put(110, "\x05\x00\x80\x04", 4);
  put(114, kHostTable, 28);
  putWord(142, 50);
  putWord(146, 33);
  putWord(150, 28);
  putWord(154, 228);
  putWord(170, reinterpret_cast<uint32_t>(Asc$DrvReg.supportLists));
  put(174, "QorASCS.DLL", 11);
  putWord(187, reinterpret_cast<uint32_t>(Asc$DrvReg.designFactory));
  ASSERT_EQ(sizeof(DrvReg), 191u);
  EXPECT_EQ(std::memcmp(&Asc$DrvReg, expected, 191), 0);
}
#endif

TEST(Registration, LoadedLibraryHandsTheSameRecord) {
  std::string problem;
  const DrvReg* loaded = driver_test::loadedDriver(&problem);
  ASSERT_NE(loaded, nullptr) << problem;
  expectValues(*loaded, loaded->entryAddress);
  EXPECT_NE(+loaded->entryAddress, nullptr);
  EXPECT_NE(loaded, &Asc$DrvReg);  // the library's own copy, not the test program's
}

// The library shows the host exactly two names.
TEST(Registration, LibraryExportsExactlyTheEntryAndTheRecord) {
  const std::string command = "nm -D --defined-only '" + driver_test::libraryPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char address[64], type[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) != 3) continue;
    // The address sanitizer adds an indicator symbol for each exported variable.
    if (std::strncmp(name, "__odr_asan", 10) == 0) continue;
    names.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"ASCII", "Asc$DrvReg"}));
}

}  // namespace
