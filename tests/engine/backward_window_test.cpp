// Reading backwards through a buffered window: a window read anew for PREVIOUS ends where the
// search stands, so one host read serves the records of a whole window, and the records come
// back exactly as reading forwards gives them.
#include "engine/records_io.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

constexpr int32_t kSetToStart = 41;
constexpr int32_t kPrevious = 31;

TEST(BackwardWindowTest, OneHostReadServesAWindowOfRecords) {
  TempDir dir;
  const std::string path = dir.file("backward.txt");
  std::vector<std::string> lines;
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    // Lengths 0..24 with L = 10: short lines and over-long ones that PREVIOUS must cross.
    std::string line(static_cast<size_t>(i % 25), static_cast<char>('a' + i % 26));
    if (!line.empty()) line[0] = static_cast<char>('A' + i % 26);
    lines.push_back(line);
    bytes += line + "\r\n";
  }
  writeFile(path, bytes);

  for (const char* driverString : {"/FILEBUFFERS=8", ""}) {
    SCOPED_TRACE(driverString);
    Block block(path, 10, driverString);
    ASSERT_EQ(engine::openFile(block.get(), kReadWriteDenyWrite), 0);
    const uint32_t capacity = block.buffer()->capacity;
    host::resetOsCallCounts();
    block->lastOperation = kSetToStart;
    for (size_t i = lines.size(); i-- > 0;) {
      ASSERT_EQ(engine::previous(block.get()), 0) << "record " << i;
      block->lastOperation = kPrevious;
      ASSERT_EQ(block.record(), padded(lines[i], 10)) << "record " << i;
    }
    EXPECT_EQ(engine::previous(block.get()), 33);
    // Each window gives back all but the lead it keeps after the search (twice L + M).
    const uint64_t windows = bytes.size() / (capacity - 2 * 12) + 2;
    EXPECT_LE(host::osCallCounts().read, windows) << "capacity " << capacity;
  }
}

}  // namespace
}  // namespace engine_test
