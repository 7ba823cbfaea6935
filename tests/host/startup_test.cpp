// Library start-up and shutdown, and the per-thread blocks of THR$GetInstance.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host/os/os_calls.h"
#include "host/startup.h"

namespace {

// Drives a module of three units from __sysinit to __systerm, checking the order of the unit calls
// and the life of the zero-filled blocks that THR$GetInstance gives each thread. The unit
// functions append to one shared string, which the fixture clears before it starts the module.
// Tests that follow memory create an AllocationLog after that start, so its sets hold just the
// blocks allocated from then on.
std::string calls;
void startA() {
  calls += "a+";
}
void startB() {
  calls += "b+";
}
void stopA() {
  calls += "a-";
}
void stopC() {
  calls += "c-";
}

// Null entries in either column are skipped: starting gives a+b+, and stopping walks back from the
// last unit and gives c-a-.
const ModuleUnit kUnits[] = {{startA, stopA}, {startB, nullptr}, {nullptr, stopC}};

// Records what the per-thread blocks' allocations and releases go through.
struct AllocationLog {
  // The members are static because the lambdas below capture nothing, and blocks come and go on
  // several threads, hence the lock.
  static inline std::mutex mutex;
  static inline std::set<void*> live;
  static inline std::set<void*> freed;
  static inline bool refuse = false;

  AllocationLog() {
    live.clear();
    freed.clear();
    refuse = false;
    host::osCalls().calloc = [](size_t count, size_t size) -> void* {
      if (refuse) return nullptr;
      void* block = host::realOsCalls().calloc(count, size);
      std::lock_guard<std::mutex> guard(mutex);
      live.insert(block);
      return block;
    };
    // The address leaves live before the real free runs; afterwards another thread could be given
    // the same address, and erasing it then would drop the new block.
    host::osCalls().free = [](void* block) {
      {
        std::lock_guard<std::mutex> guard(mutex);
        if (live.erase(block)) freed.insert(block);
      }
      host::realOsCalls().free(block);
    };
  }
  // Running in a destructor, this restores both entries even when an ASSERT leaves the test early,
  // and before TearDown stops the module.
  ~AllocationLog() {
    host::osCalls().calloc = host::realOsCalls().calloc;
    host::osCalls().free = host::realOsCalls().free;
  }
  static size_t liveCount() {
    std::lock_guard<std::mutex> guard(mutex);
    return live.size();
  }
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    ASSERT_EQ(__sysinit(nullptr, &module, nullptr), 1);
  }
  void TearDown() override {
    // A test that has stopped the module itself leaves hostPrivate null, which prevents a second
    // __systerm.
    if (module.hostPrivate) __systerm(&module);
  }
  ModuleDescriptor module{"TEST", kUnits, 3, 100, nullptr};
};

TEST_F(StartupTest, StartsInOrderAndStopsInReverse) {
  EXPECT_EQ(calls, "a+b+");
  EXPECT_EQ(__systerm(&module), 1);
  EXPECT_EQ(calls, "a+b+c-a-");
  EXPECT_EQ(module.hostPrivate, nullptr);
}

TEST_F(StartupTest, EachThreadHasItsOwnZeroFilledBlock) {
  auto* mine = static_cast<unsigned char*>(THR$GetInstance(&module));
  ASSERT_NE(mine, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(mine[i], 0) << i;
  std::memset(mine, 0xAB, 100);
  EXPECT_EQ(THR$GetInstance(&module), mine);

  unsigned char* theirs = nullptr;
  bool theirsZero = true;
  // The block is read inside the thread because the thread's exit frees it. After the join just
  // its address is compared, and mine was live all along, so the two must differ.
  std::thread other([&] {
    theirs = static_cast<unsigned char*>(THR$GetInstance(&module));
    for (int i = 0; theirs && i < 100; ++i) theirsZero &= theirs[i] == 0;
  });
  other.join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_TRUE(theirsZero);
  EXPECT_EQ(mine[99], 0xAB);
}

TEST_F(StartupTest, ThreadExitAndThreadTermFreeTheBlock) {
  AllocationLog log;
  std::thread other([&] { ASSERT_NE(THR$GetInstance(&module), nullptr); });
  other.join();
  EXPECT_EQ(log.freed.size(), 1u);
  EXPECT_EQ(AllocationLog::liveCount(), 0u);

  ASSERT_EQ(__systhrinit(&module), 1);
  auto* block = static_cast<unsigned char*>(THR$GetInstance(&module));
  ASSERT_NE(block, nullptr);
  block[0] = 7;
  // One block, not two: __systhrinit and the THR$GetInstance after it share it.
  EXPECT_EQ(AllocationLog::liveCount(), 1u);
  EXPECT_EQ(__systhrterm(&module), 1);
  EXPECT_EQ(AllocationLog::liveCount(), 0u);
  auto* fresh = static_cast<unsigned char*>(THR$GetInstance(&module));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh[0], 0);
}

TEST_F(StartupTest, SystermFreesTheBlocksOfRunningThreads) {
  AllocationLog log;
  ASSERT_NE(THR$GetInstance(&module), nullptr);
  std::mutex mutex;
  std::condition_variable changed;
  bool hasBlock = false;
  bool terminated = false;
  std::thread other([&] {
    THR$GetInstance(&module);
    std::unique_lock<std::mutex> lock(mutex);
    hasBlock = true;
    changed.notify_all();
    changed.wait(lock, [&] { return terminated; });
  });  // exits after __systerm: its block must not be freed twice
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return hasBlock; });
  }
  // One block belongs to this thread and one to the other, which is held in its wait so that it is
  // still running when __systerm comes.
  EXPECT_EQ(AllocationLog::liveCount(), 2u);
  __systerm(&module);
  EXPECT_EQ(AllocationLog::liveCount(), 0u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    terminated = true;
    changed.notify_all();
  }
  other.join();
  // Both blocks were live together, so their addresses differ and the set counts 2.
  EXPECT_EQ(log.freed.size(), 2u);
}

TEST_F(StartupTest, RefusedMemoryGivesNoBlock) {
  AllocationLog log;
  AllocationLog::refuse = true;
  EXPECT_EQ(THR$GetInstance(&module), nullptr);
  EXPECT_EQ(__systhrinit(&module), 0);
  AllocationLog::refuse = false;
  // The refusal is not remembered: the next call allocates again.
  EXPECT_NE(THR$GetInstance(&module), nullptr);
}

TEST(StartupNoStorageTest, AModuleWithoutStorageHasNoBlock) {
  ModuleDescriptor module{"EMPTY", nullptr, 0, 0, nullptr};
  EXPECT_EQ(__sysinit(nullptr, &module, nullptr), 1);
  EXPECT_EQ(THR$GetInstance(&module), nullptr);
  // Having no storage counts as success here, whereas refused memory answers 0.
  EXPECT_EQ(__systhrinit(&module), 1);
  EXPECT_EQ(__systhrterm(&module), 1);
  EXPECT_EQ(__systerm(&module), 1);
}

}  // namespace
