// The host's memory service: standard meaning, routed through the call table.
#include <gtest/gtest.h>

#include <cstring>

#include "host/os/memory.h"
#include "host/os/os_calls.h"

namespace {

// Checks the memory functions first with real blocks and then with a call table whose allocating
// entries refuse everything. The table is shared by the whole process, so the last test restores
// it before it ends.
TEST(MemoryTest, EmptyRequestsAnswerRealBlocks) {
  void* a = _malloc(0);
  void* b = _malloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  void* c = _calloc(0, 8);
  ASSERT_NE(c, nullptr);
  a = _realloc(a, 0);
  ASSERT_NE(a, nullptr);
  _free(a);
  _free(b);
  _free(c);
  _free(nullptr);
}

TEST(MemoryTest, CallocZeroFillsAndReallocKeepsTheBytes) {
  auto* bytes = static_cast<unsigned char*>(_calloc(64, 4));
  ASSERT_NE(bytes, nullptr);
  // 64 elements of 4 bytes make the 256 bytes checked here.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], 0) << i;
  std::memcpy(bytes, "keep", 4);
  bytes = static_cast<unsigned char*>(_realloc(bytes, 100000));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, "keep", 4), 0);
  _free(bytes);
  char* copy = _strdup_host("copy me");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "copy me");
  _free(copy);
  EXPECT_EQ(_strdup_host(nullptr), nullptr);
}

TEST(MemoryTest, EveryRequestGoesThroughTheCallTable) {
  host::OsCalls& calls = host::osCalls();
  calls.malloc = [](size_t) -> void* { return nullptr; };
  calls.calloc = [](size_t, size_t) -> void* { return nullptr; };
  calls.realloc = [](void*, size_t) -> void* { return nullptr; };
  // Comes straight from the real table, because _malloc would already be refused by the replaced
  // entry.
  void* block = host::realOsCalls().malloc(8);
  EXPECT_EQ(_malloc(16), nullptr);
  // An empty request must reach the table too, not be answered from some fixed block.
  EXPECT_EQ(_malloc(0), nullptr);
  EXPECT_EQ(_calloc(2, 2), nullptr);
  EXPECT_EQ(_realloc(block, 32), nullptr);
  EXPECT_EQ(_strdup_host("x"), nullptr);
  calls = host::realOsCalls();
  _free(block);  // a refused realloc leaves the block as it was
}

}  // namespace
