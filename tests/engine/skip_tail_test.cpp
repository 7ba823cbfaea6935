// The skip over the rest of an over-long line, where a stray marker byte, a Ctrl-Z and a
// marker that begins with Ctrl-Z meet in the skipped tail: the first of them that ends the
// line wins, wherever the window boundaries fall.
#include "engine/scan.h"
#include "engine/switches.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

constexpr char kCtrlZ = 26;

struct TailCase {
  const char* name;
  std::string line;  // followed by the next record, "NEXT" and the marker
  std::string marker;
  bool ctrlZEnds;
  uint32_t recordBytes;
};

std::string withZ(const char* before, const char* after) {
  return std::string(before) + kCtrlZ + after;
}

TEST(SkipTailTest, TheFirstEndOfTheLineInTheTailWins) {
  const TailCase cases[] = {
      {"stray CR, then ctrl-z", withZ("ABCDEFGHIJKL\rM", "N\r\n"), "\r\n", true, 15},
      {"stray CR, ctrl-z as data", withZ("ABCDEFGHIJKL\rM", "N\r\n"), "\r\n", false, 18},
      {"marker that starts with ctrl-z", withZ("ABCDEFGHIJKLM", "\n"), withZ("", "\n"), true, 14},
      {"the same marker, ctrl-z as data", withZ("ABCDEFGHIJKLM", "\n"), withZ("", "\n"), false, 15},
      {"partial marker before the real one", "ABCDEFGHIJK\x01\x02X\x01\x02\x03", "\x01\x02\x03",
       true, 17},
      {"ctrl-z inside a partial marker", withZ("ABCDEFGHIJK\x01\x02", "\x01\x02\x03"),
       "\x01\x02\x03", true, 14},
  };
  TempDir dir;
  const std::string path = dir.file("tail.txt");
  for (const TailCase& row : cases) {
    for (const uint32_t window : {0u, 13u, 14u, 15u}) {  // 0: the default buffer
      for (const bool bufferedMode : {true, false}) {
        SCOPED_TRACE(testing::Message() << row.name << ", window " << window
                                        << (bufferedMode ? ", buffered" : ", pass-through"));
        writeFile(path, row.line + "NEXT" + row.marker);
        Block block(path, 10);
        ASSERT_EQ(
            engine::openFile(block.get(), bufferedMode ? kReadWriteDenyWrite : kReadWriteDenyNone),
            0);
        if (!row.ctrlZEnds) block->engineFlags |= engine_flag::ctrlZIgnored;
        std::string text = "ENDOFRECORD=" + std::to_string(row.marker.size());
        for (const char c : row.marker) text += "," + std::to_string(static_cast<unsigned char>(c));
        const char* reply = nullptr;
        uint32_t length = 0;
        engine::applySwitch(block.get(), text.c_str(), &reply, &length);
        if (window) block.buffer()->attach(bufferedMode ? 0 : 1, nullptr, window);
        block.setRecord("");
        block->recordStart = 0;
        ASSERT_EQ(engine::forwardScan(block.get(), 0), 0);
        EXPECT_EQ(+block->recordBytes, +row.recordBytes);
        EXPECT_EQ(block.record(), row.line.substr(0, 10));
      }
    }
  }
}

}  // namespace
}  // namespace engine_test
