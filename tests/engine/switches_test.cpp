// Driver switches: each switch's reply and effect, the value syntax, the limits of the buffer
// size and the marker, and the whole driver string.
#include "engine/switches.h"

#include <functional>

#include "engine/records_io.h"
#include "engine_fixture.h"
#include "host/os/fault_injection.h"

namespace engine_test {
namespace {

using engine::applySwitch;

// Keeps "no reply" apart from an empty reply: present is false only when applySwitch left the
// reply pointer null.
struct Reply {
  std::string text;
  bool present;
};

// Expects status 0 for every text, unknown names included, so a caller tells a refused name by the
// missing reply and not by an error code.
Reply send(Block& block, const std::string& text) {
  const char* reply = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(applySwitch(block.get(), text.c_str(), &reply, &length), 0);
  if (!reply) return {"", false};
  // Built from the length, not up to a terminator, because a marker reply may hold zero bytes. The
  // copy is taken at once, so a later switch on the same block cannot change it.
  return {std::string(reply, length), true};
}

// One switch text sent to a fresh block. recordSize matters to the FILEBUFFERS rows: a count of 0
// gives a buffer of one record (700), and -1 gives 512 or the record size, whichever is larger.
struct SwitchCase {
  const char* text;
  uint32_t recordSize;
  const char* reply;  // null: no reply expected
  std::function<void(const Block&)> check;
};

// The marker a fresh block starts with, so rows whose value is ignored expect it as well.
const std::string kCrLf("\r\n");

class SwitchesTest : public EngineTest {};

TEST_F(SwitchesTest, EachSwitchAnswersItsOldValueAndChangesAsWritten) {
  const SwitchCase cases[] = {
      // A query changes nothing, not even the buffer's existence.
      {"QUICKSCAN", 10, "OFF", [](const Block& b) { EXPECT_EQ(b.buffer(), nullptr); }},
      {"quickscan=on", 10, "OFF",
       [](const Block& b) {
         EXPECT_TRUE(b->engineFlags & engine_flag::quickScan);
         // Changing the switch creates the buffer, unlike the plain query in the row above.
         ASSERT_NE(b.buffer(), nullptr);
       }},
      {"QUICKSCAN=MAYBE", 10, "OFF",
       [](const Block& b) { EXPECT_FALSE(b->engineFlags & engine_flag::quickScan); }},
      {"FILEBUFFERS=0", 700, "0", [](const Block& b) { EXPECT_EQ(+b->bufferSize, 700u); }},
      {"FILEBUFFERS=3", 100, "0", [](const Block& b) { EXPECT_EQ(+b->bufferSize, 1536u); }},
      {"FILEBUFFERS=-1", 100, "0", [](const Block& b) { EXPECT_EQ(+b->bufferSize, 512u); }},
      {"FILEBUFFERS=-1", 600, "0", [](const Block& b) { EXPECT_EQ(+b->bufferSize, 600u); }},
      {"FILEBUFFERS=ABC", 100, "0", [](const Block& b) { EXPECT_EQ(+b->bufferSize, 0u); }},
      {"FILEBUFFERS = x2", 100, "0",
       [](const Block& b) {
         // The letter before the number is skipped, so "x2" reads as 2, and 2 * 512 = 1024. The
         // unary plus hands the macro a copy of the value instead of a reference to the block's
         // field.
         EXPECT_EQ(+b->bufferSize, 1024u);
         ASSERT_NE(b.buffer(), nullptr);
         EXPECT_EQ(+b.buffer()->capacity, 1024u);
         // The window works directly on the block's own memory, so the two pointers have to change
         // together.
         EXPECT_EQ(+b.buffer()->data, +b->bufferMemory);
       }},
      {"ENDOFRECORD", 10, "\r\n", [](const Block& b) { EXPECT_EQ(b.marker(), kCrLf); }},
      {"ENDOFRECORD=1,10", 10, "\r\n", [](const Block& b) { EXPECT_EQ(b.marker(), "\n"); }},
      {"ENDOFRECORD=0,13", 10, "\r\n", [](const Block& b) { EXPECT_EQ(b.marker(), kCrLf); }},
      {"ENDOFRECORD=ABC", 10, "\r\n", [](const Block& b) { EXPECT_EQ(b.marker(), kCrLf); }},
      // The minus sign cannot begin the count: it reads as 2, and the missing code stays 0.
      {"ENDOFRECORD=-2,13", 10, "\r\n",
       [](const Block& b) { EXPECT_EQ(b.marker(), std::string("\r\0", 2)); }},
      {"ENDOFRECORD=2,13,10", 10, "\r\n", [](const Block& b) { EXPECT_EQ(b.marker(), kCrLf); }},
      {"ENDOFRECORD=1,266", 10, "\r\n", [](const Block& b) { EXPECT_EQ(b.marker(), "\n"); }},
      {"ENDOFRECORD=3,13,10", 10, "\r\n",
       [](const Block& b) { EXPECT_EQ(b.marker(), std::string("\r\n\0", 3)); }},
      {"ENDOFRECORD=2000000000,13,10", 10, "\r\n",
       [](const Block& b) { EXPECT_EQ(b.marker(), kCrLf); }},
      {"CTRLZISEOF", 10, "ON",
       [](const Block& b) { EXPECT_FALSE(b->engineFlags & engine_flag::ctrlZIgnored); }},
      {"CTRLZISEOF=OFF", 10, "ON",
       [](const Block& b) { EXPECT_TRUE(b->engineFlags & engine_flag::ctrlZIgnored); }},
      {"CTRLZISEOF=NO", 10, "ON",
       [](const Block& b) { EXPECT_FALSE(b->engineFlags & engine_flag::ctrlZIgnored); }},
      {"clip=off", 10, "ON", [](const Block& b) { EXPECT_EQ(+b->clip, 0); }},
      {"CLIP=SOMETIMES", 10, "ON", [](const Block& b) { EXPECT_EQ(+b->clip, 1); }},
      {"TAB=-100", 10, "8", [](const Block& b) { EXPECT_EQ(+b->tabSize, -100); }},
      {"TAB=0", 10, "8", [](const Block& b) { EXPECT_EQ(+b->tabSize, 0); }},
      {"TAB=x-3", 10, "8", [](const Block& b) { EXPECT_EQ(+b->tabSize, -3); }},
      {"TAB=", 10, "8", [](const Block& b) { EXPECT_EQ(+b->tabSize, 8); }},
      {"TAB=99999999999", 10, "8", [](const Block& b) { EXPECT_EQ(+b->tabSize, INT32_MAX); }},
      // The name is a prefix: what follows it is not checked, and without '=' it is a query.
      {"TABS=4", 10, "8", [](const Block& b) { EXPECT_EQ(+b->tabSize, 8); }},
      {"CLIPPED", 10, "ON", [](const Block& b) { EXPECT_EQ(+b->clip, 1); }},
      {"XYZ=1", 10, nullptr, [](const Block& b) { EXPECT_EQ(+b->tabSize, 8); }},
      {"CTRL=OFF", 10, nullptr,
       [](const Block& b) { EXPECT_FALSE(b->engineFlags & engine_flag::ctrlZIgnored); }},
  };
  for (const SwitchCase& row : cases) {
    SCOPED_TRACE(row.text);
    // A new block for each row keeps the expected reply equal to the starting value, whatever
    // earlier rows set.
    Block block(dir.file("s.txt"), row.recordSize);
    const Reply reply = send(block, row.text);
    EXPECT_EQ(reply.present, row.reply != nullptr);
    // Comparing a std::string with a null const char* is undefined, so the text is compared only
    // where a reply is expected.
    if (row.reply) {
      EXPECT_EQ(reply.text, row.reply);
    }
    row.check(block);
  }
}

TEST_F(SwitchesTest, RepliesShowTheValueBeforeTheChange) {
  Block block(dir.file("s.txt"), 10);
  send(block, "FILEBUFFERS=2");
  EXPECT_EQ(send(block, "FILEBUFFERS").text, "1024");  // bytes, not blocks
  EXPECT_EQ(+block->replyCapacity, 255u);              // grown to 16 | 255
  send(block, "TAB=-7");
  EXPECT_EQ(send(block, "TAB").text, "-7");
  send(block, "CTRLZISEOF=OFF");
  EXPECT_EQ(send(block, "CTRLZISEOF").text, "OFF");
  send(block, "CLIP=OFF");
  EXPECT_EQ(send(block, "CLIP").text, "OFF");
  send(block, "QUICKSCAN=ON");
  EXPECT_EQ(send(block, "QUICKSCAN=OFF").text, "ON");
}

TEST_F(SwitchesTest, ALongMarkerGrowsTheReplyBufferToItsLengthOr255) {
  Block block(dir.file("s.txt"), 10);
  std::string text = "ENDOFRECORD=300";
  for (int i = 0; i < 300; ++i) text += ",65";
  send(block, text);
  EXPECT_EQ(block.marker(), std::string(300, 'A'));
  EXPECT_EQ(send(block, "ENDOFRECORD").text, std::string(300, 'A'));
  // 300 | 255 is 511: the capacity is rounded up to one less than a multiple of 256.
  EXPECT_EQ(+block->replyCapacity, 300u | 255u);
}

TEST_F(SwitchesTest, AHugeMarkerCountAsksForNoMemory) {
  Block block(dir.file("s.txt"), 10);
  AllocationWatch watch;
  send(block, "ENDOFRECORD=2000000000,13,10");
  // The count is refused before it can size an allocation: two billion bytes are asked for, but
  // only two codes are listed.
  EXPECT_LT(AllocationWatch::largest(), 4096u);
  EXPECT_EQ(block.marker(), kCrLf);
}

// 8388608 * 512 is 2^32, one more than 32 bits can hold, so the size is capped at 4294967263
// rather than wrapping to 0.
TEST_F(SwitchesTest, HugeBufferCountAsksForTheLargestSizeAndHalvesUntilGranted) {
  Block block(dir.file("s.txt"), 10);
  {
    // The limit itself is still granted: 1048575 bytes plus the spare one make exactly 1 MiB,
    // while the size before it, 2097151, is refused.
    AllocationWatch refuseAboveOneMiB(1 << 20);
    send(block, "FILEBUFFERS=8388608");
    EXPECT_EQ(AllocationWatch::largest(), size_t{4294967263u} + 1);  // with the spare byte
  }
  // 4294967263 halved twelve times is the first size whose block fits in 1 MiB.
  EXPECT_EQ(+block->bufferSize, 1048575u);
  ASSERT_NE(block.buffer(), nullptr);
  EXPECT_EQ(+block.buffer()->data, +block->bufferMemory);
  EXPECT_EQ(+block.buffer()->capacity, 1048575u);
}

TEST_F(SwitchesTest, WhenNoBufferCanBeMadeTheSwitchStillAnswersAndNothingBreaks) {
  Block block(dir.file("s.txt"), 10);
  send(block, "FILEBUFFERS=1");
  {
    AllocationWatch refuseEverything(0);
    // The reply is the 512 set by the first switch, given although the new buffer cannot be made.
    EXPECT_EQ(send(block, "FILEBUFFERS=3").text, "512");
  }
  EXPECT_EQ(+block->bufferMemory, nullptr);
  // The halving runs 1536, 768, 384, 192, 96, 48, 24, 12, 6. The last size stays in the block
  // without memory behind it, so a nonzero bufferSize does not prove that a buffer exists.
  EXPECT_EQ(+block->bufferSize, 6u);  // 1536 halved down to 10 bytes or fewer
  EXPECT_EQ(+block.buffer()->data, nullptr);
  // The next open makes a buffer again.
  writeFile(dir.file("s.txt"), "ABC\r\n");
  ASSERT_EQ(engine::openFile(block.get(), kReadWriteDenyNone), 0);
  EXPECT_EQ(+block->bufferSize, 512u);
}

// FILEBUFFERS asking for a smaller window while records wait in the window, which cannot be
// written back: the block keeps its memory and size, and every record reaches the file later.
TEST_F(SwitchesTest, ASmallerBufferWhoseWriteBackFailsKeepsTheOldOneAndItsRecords) {
  struct Case {
    const char* name;
    bool noMemory;  // every allocation refused as well
  } cases[] = {{"the new memory is freed", false}, {"no memory at all", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string("shrink") + (c.noMemory ? "1" : "0") + ".txt");
    writeFile(path, "");
    Block block(path, 10, "/FILEBUFFERS=1");
    ASSERT_EQ(engine::openFile(block.get(), kReadWriteDenyWrite), 0);
    std::string expected;
    for (int i = 0; i < 8; ++i) {
      // Each record reaches the file as two characters and CR LF, so the eight come to 32 bytes,
      // well within the 512-byte window.
      block.setRecord("R" + std::to_string(i));
      ASSERT_EQ(engine::write(block.get(), 0, 10), 0);
      expected += "R" + std::to_string(i) + "\r\n";
    }
    ASSERT_GT(+block.buffer()->validBytes, 10u);  // more waits than a 10-byte window holds
    char* memory = block->bufferMemory;
    const uint32_t size = block->bufferSize;
    {
      host::FaultInjector faults;
      faults.failCall(host::OsCall::pwrite, 1, EIO, true);
      if (c.noMemory) faults.failAllocation(1, true);
      EXPECT_EQ(send(block, "FILEBUFFERS=0").text, std::to_string(size));
      // Without this check the test could pass with no write or allocation having failed.
      EXPECT_GT(faults.faultsInjected(), 0u);
    }
    // Same address, not just same contents: the old memory must still be the one in use, since it
    // holds the only copy of the waiting records.
    EXPECT_EQ(+block->bufferMemory, memory);
    EXPECT_EQ(+block->bufferSize, size);
    EXPECT_EQ(+block.buffer()->data, memory);
    EXPECT_EQ(+block.buffer()->capacity, size);
    // The faults ended with the scope above, so this close can write the waiting records back.
    ASSERT_EQ(engine::closeFile(block.get()), 0);
    EXPECT_EQ(readFile(path), expected);
  }
}

TEST_F(SwitchesTest, TheDriverStringAppliesEverySwitchLeftToRight) {
  Block block(dir.file("s.txt"), 10, "ignored/TAB=4/clip=off/TAB=2/ENDOFRECORD=1,10");
  ASSERT_EQ(engine::applyDriverString(block.get()), 0);
  EXPECT_EQ(+block->tabSize, 2);  // the last one wins
  EXPECT_EQ(+block->clip, 0);
  EXPECT_EQ(block.marker(), "\n");
  // Applying the switches leaves the driver string as it was, with no separators cut out of it.
  EXPECT_STREQ(+block->driverString, "ignored/TAB=4/clip=off/TAB=2/ENDOFRECORD=1,10");
}

TEST_F(SwitchesTest, TextBeforeTheFirstSlashIsNoSwitch) {
  Block block(dir.file("s.txt"), 10, "TAB=4");
  ASSERT_EQ(engine::applyDriverString(block.get()), 0);
  EXPECT_EQ(+block->tabSize, 8);
}

TEST_F(SwitchesTest, AMarkerCountLongerThanItsListFillsWithZeros) {
  // The comma scan runs to the end of the whole text, into the switches that follow.
  Block block(dir.file("s.txt"), 10, "/ENDOFRECORD=3,13/TAB=4");
  ASSERT_EQ(engine::applyDriverString(block.get()), 0);
  // Only 13 is listed, and the scan finds no further comma, so the other two of the three bytes
  // are zero.
  EXPECT_EQ(block.marker(), std::string("\r\0\0", 3));
  // Scanning past the slash does not use up the next switch, which still takes effect.
  EXPECT_EQ(+block->tabSize, 4);
}

// The size is two records, but at least 512 bytes for mode 0x42 and 1024 for the other modes here,
// and at most 0xFFFFFEFF. Twice 0x7FFFFF7E is 0xFFFFFEFC and still fits; from 0x7FFFFF7F on, the
// rows expect the cap.
TEST_F(SwitchesTest, DefaultBufferSizeFollowsSharingAndRecordSize) {
  struct Row {
    int32_t mode;
    uint32_t recordSize;
    uint32_t size;
  } rows[] = {
      {0x42, 100, 512},
      {0x22, 100, 1024},
      {0x12, 100, 1024},
      {0x32, 100, 1024},
      {0x42, 400, 800},
      {0x22, 700, 1400},
      {0x42, 0x7FFFFF7E, 0xFFFFFEFC},
      {0x42, 0x7FFFFF7F, 0xFFFFFEFF},
      {0x22, 0xFFFFFFFF, 0xFFFFFEFF},
  };
  for (const Row& row : rows) {
    // std::hex stays in force for the rest of the message, so the record size is printed in hex
    // too.
    EXPECT_EQ(engine::defaultBufferSize(row.mode, row.recordSize), row.size)
        << std::hex << row.mode << " " << row.recordSize;
  }
}

}  // namespace
}  // namespace engine_test
