// The dispatcher's common steps: acquiring the control block, disposal, text results,
// host bookkeeping, the re-synchronisation after a restore and the operation log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "driver/driver_lock.h"
#include "driver/registration.h"
#include "driver_support.h"
#include "host/dictionary/class_desc.h"
#include "host/errors.h"
#include "host/operations.h"
#include "host/os/fault_injection.h"
#include "host/os/memory.h"
#include "host/state.h"
#include "host/string_stack.h"
#include "host/trace_file.h"

namespace {

using driver_test::call;
using driver_test::Declared;
using driver_test::popText;
using driver_test::ScratchFolder;
using driver_test::textFile;

// A layout the driver refuses at binding (a gap between its two fields).
std::shared_ptr<const RecordLayout> layoutWithGap() {
  LayoutBuilder builder;
  builder.add(field_type::string, "A", 0, 4);
  builder.add(field_type::string, "B", 6, 4);
  return builder.build();
}

std::string bytesOf(const char* text, uint32_t length) {
  return text ? std::string(text, length) : std::string();
}

std::string position(uint32_t pointer) {
  const char bytes[4] = {static_cast<char>(pointer), static_cast<char>(pointer >> 8),
                         static_cast<char>(pointer >> 16), static_cast<char>(pointer >> 24)};
  return std::string(bytes, 4);
}

TEST(Acquisition, FirstOperationCreatesAndBindsTheBlock) {
  Declared file(textFile("first.txt", 30));
  call(file.get(), op::CLOSE);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(file.block(), nullptr);  // CLOSE makes no block

  call(file.get(), op::FILENAME);
  popText();
  Drv_FCB* block = file.block();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(+block->hostFile, file.get());
  EXPECT_EQ(+block->registration, &Asc$DrvReg);
  EXPECT_STREQ(block->fileName, "first.txt");
  EXPECT_NE(+block->trace, nullptr);
  EXPECT_EQ(+block->recordBuffer, +file->hostRecordBuffer);
  EXPECT_EQ(+block->recordSize, 30u);
  EXPECT_EQ(block->attributes & attribute::createAllowed, attribute::createAllowed);
  ASSERT_EQ(+block->fieldCount, 1u);           // the declaration's one line field
  EXPECT_EQ(host::activeMode(file.get()), 0);  // registered at the end of the binding
}

TEST(Acquisition, ProbeCreatesWithoutBindingAndReleases) {
  auto declaration = textFile("probe.txt");
  declaration.layout = layoutWithGap();  // binding would refuse it with 75
  Declared file(declaration);
  call(file.get(), op::PROBE);
  EXPECT_EQ(Qor$ERRORCODE(), 80);
  EXPECT_EQ(file.block(), nullptr);
}

TEST(Acquisition, FailedBindingLeavesNoBlockAndTheNextCallTriesAgain) {
  auto declaration = textFile("gap.txt");
  declaration.layout = layoutWithGap();
  Declared file(declaration);
  call(file.get(), op::FILENAME);
  EXPECT_EQ(Qor$ERRORCODE(), 75);
  EXPECT_EQ(Qor$ERRORFILE(), file.get());
  EXPECT_EQ(file.block(), nullptr);
  EXPECT_EQ(popText(), "gap.txt");  // FILENAME still answers the declared name

  LayoutBuilder builder;
  builder.string("A", 10);
  auto usable = builder.build();
  file->recordLayout = usable.get();
  call(file.get(), op::FILENAME);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  popText();
  EXPECT_NE(file.block(), nullptr);
  call(file.get(), op::RELEASE);  // before the layout goes
}

// Every allocation of the first call refused in turn: each ends as error 8, a failed creation
// or binding with no block left (the sanitizer build checks nothing leaks), and the next call
// succeeds.
TEST(Acquisition, RefusedAllocationsEndAsError8WithoutBlock) {
  LayoutBuilder builder;
  builder.group("G", "OUTER");
  builder.string("X", 3);
  builder.string("Y", 4);
  builder.endGroup();
  auto declaration = textFile("memory.txt");
  declaration.owner = "owner";
  declaration.driverString = "/CLIP=ON";
  declaration.layout = builder.build();
  Declared file(declaration);
  uint64_t refused = 0;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    Qor$StackClear();
    {
      host::FaultInjector injector;
      injector.failAllocation(nth);
      call(file.get(), op::FILENAME);
      if (injector.faultsInjected() == 0) break;
    }
    ++refused;
    EXPECT_EQ(Qor$ERRORCODE(), 8);
    EXPECT_EQ(popText(), "memory.txt");
    // Past creation and binding, the refused copy was the closed file's name refresh: the
    // block stays with its texts as they were.
    if (Drv_FCB* block = file.block()) {
      EXPECT_STREQ(block->fileName, "memory.txt");
      EXPECT_STREQ(block->owner, "owner");
      call(file.get(), op::RELEASE);
    }
  }
  EXPECT_GE(refused, 10u);  // block, three texts, field array and three texts per field
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  ASSERT_NE(file.block(), nullptr);
  EXPECT_EQ(+file.block()->fieldCount, 3u);
}

TEST(Acquisition, ReleaseWithoutBlockDeregistersAndReportsNothing) {
  Declared file(textFile("release.txt"));
  file->activeMode = 0x22;
  call(file.get(), op::RELEASE);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(host::activeMode(file.get()), -1);
  EXPECT_EQ(file.block(), nullptr);
}

TEST(Acquisition, RebindTakesTextsAndLayoutAnew) {
  Declared file(textFile("before.txt"));
  call(file.get(), op::FILENAME);
  popText();
  Drv_FCB* block = file.block();
  block->changedTexts = 1;  // a property set the name; a re-binding copies it all the same

  std::string renamed = "after.txt";
  file->declaredName = {renamed.data(), static_cast<int32_t>(renamed.size())};
  LayoutBuilder builder;
  builder.string("FIRST", 5);
  builder.string("SECOND", 7);
  auto layout = builder.build();
  file->recordLayout = layout.get();
  block->rebindRequested = 1;

  call(file.get(), op::FILENAME);
  popText();
  ASSERT_EQ(file.block(), block);
  EXPECT_EQ(+block->rebindRequested, 0);
  EXPECT_STREQ(block->fileName, "after.txt");
  ASSERT_EQ(+block->fieldCount, 2u);
  EXPECT_STREQ(block->fields[1].name, "SECOND");
  EXPECT_EQ(+block->fields[1].offset, 5u);
  call(file.get(), op::RELEASE);
}

// CREATE failing with anything but 52 marks the block for disposal; the next call releases
// it through a nested RELEASE and works on a fresh block.
TEST(Disposal, FailedCreateMarksTheBlock) {
  struct Case {
    uint8_t attributeBits;
    bool open;
    int32_t error;
    bool disposed;
  };
  const Case cases[] = {
      {0x00, false, 54, true},  // creation not allowed
      {0x04, true, 52, false},  // the file is open: the block stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto declaration = textFile("create.txt");
    declaration.attributeBits = c.attributeBits;
    Declared file(declaration);
    call(file.get(), op::FILENAME);
    popText();
    Drv_FCB* block = file.block();
    block->lastOperation = 9999;  // a mark a fresh block does not have
    if (c.open) block->stateFlags |= state::open;

    call(file.get(), op::CREATE);
    EXPECT_EQ(Qor$ERRORCODE(), c.error);
    EXPECT_EQ(+block->disposePending, c.disposed ? 1 : 0);
    block->stateFlags &= ~state::open;

    call(file.get(), op::FILENAME);
    EXPECT_EQ(Qor$ERRORCODE(), 0);  // the new creation's result replaces the RELEASE's
    EXPECT_EQ(popText(), "create.txt");
    ASSERT_NE(file.block(), nullptr);
    EXPECT_EQ(file.block()->lastOperation == 9999, !c.disposed);
    EXPECT_EQ(+file.block()->disposePending, 0);
  }
}

// Exactly one value on the string stack for FILENAME and for the text-result codes, whatever
// the error and whether or not a block exists.
TEST(TextResult, OneValueWhateverTheOutcome) {
  char prefixed[] = "\x07named.t and more";  // a length-prefixed declared name
  struct Case {
    int32_t code;
    bool refusedLayout;
    HostString declaredName;  // text null: the declaration's own
    int32_t error;
    std::string text;
    bool isNull;
  };
  const Case cases[] = {
      {op::FILENAME, false, {nullptr, 0}, 0, "text.txt", false},
      {op::FILENAME, false, {prefixed, -2}, 0, "named.t", false},
      {op::FILENAME, true, {nullptr, 0}, 75, "text.txt", false},
      {op::FILENAME, true, {prefixed, -2}, 75, "named.t", false},
      {79, false, {nullptr, 0}, 80, "", true},  // a text-result code without a step
      {79, true, {nullptr, 0}, 75, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << " " << c.text << " " << c.error);
    auto declaration = textFile("text.txt");
    if (c.refusedLayout) declaration.layout = layoutWithGap();
    Declared file(declaration);
    const HostString declared = file->declaredName;
    if (c.declaredName.text) file->declaredName = c.declaredName;
    Qor$StackClear();
    call(file.get(), c.code);
    EXPECT_EQ(Qor$ERRORCODE(), c.error);
    ASSERT_EQ(Qor$StackDepth(), 1);
    bool wasNull = false;
    EXPECT_EQ(popText(&wasNull), c.text);
    EXPECT_EQ(wasNull, c.isNull);
    file->declaredName = declared;
  }
}

TEST(TrueOnError, CodesTwoAndFourteenAnswerOneOnError) {
  Declared file(textFile("true.txt"));
  EXPECT_EQ(call(file.get(), 2), 1u);  // no step: 80
  EXPECT_EQ(Qor$ERRORCODE(), 80);
  EXPECT_EQ(call(file.get(), op::EOF_), 1u);  // closed: 37
  EXPECT_EQ(Qor$ERRORCODE(), 37);
  EXPECT_EQ(call(file.get(), 3), 0u);  // another code without a step
  EXPECT_EQ(Qor$ERRORCODE(), 80);
}

// A closed file takes its texts anew from the declaration before the codes that use them,
// except those a property set.
TEST(NameRefresh, ClosedFileTakesTheDeclaredTextsExceptChangedOnes) {
  for (uint32_t changed : {0u, 1u}) {
    SCOPED_TRACE(changed);
    Declared file(textFile("old.txt"));
    call(file.get(), op::FILENAME);
    popText();
    file.block()->changedTexts = changed;
    std::string name = "new.txt";
    std::string owner = "someone";
    file->declaredName = {name.data(), static_cast<int32_t>(name.size())};
    file->ownerText = {owner.data(), static_cast<int32_t>(owner.size())};
    call(file.get(), op::FILENAME);
    popText();
    EXPECT_STREQ(file.block()->fileName, changed ? "old.txt" : "new.txt");
    EXPECT_STREQ(file.block()->owner, "someone");
    call(file.get(), op::RELEASE);
  }
}

class OpenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.write("lines.txt", "A\r\nB\r\nC\r\n");
    file_ = std::make_unique<Declared>(textFile(path_, 10));
    call(file_->get(), op::OPEN, {0});
    ASSERT_EQ(Qor$ERRORCODE(), 0);
    block_ = file_->block();
  }
  HostFile* file() const { return file_->get(); }
  std::string record() const { return std::string(file()->hostRecordBuffer, 10); }

  ScratchFolder folder_;
  std::string path_;
  std::unique_ptr<Declared> file_;
  Drv_FCB* block_ = nullptr;
};

// A recorded NEXT keeps the position of the record it read, or 0 as a position when it read
// none.
TEST_F(OpenFile, RecordedNextKeepsItsPosition) {
  call(file(), op::SET);
  const uint32_t expected[] = {1, 4, 7, 0};
  for (uint32_t pointer : expected) {
    call(file(), op::NEXT);
    EXPECT_EQ(Qor$ERRORCODE(), pointer ? 0 : 33);
    EXPECT_EQ(bytesOf(block_->savedPosition, block_->savedPositionLength), position(pointer));
    EXPECT_EQ(+block_->lastOperation, op::NEXT);
  }
}

void setPending(Drv_FCB* block, const std::string& text) {
  block->pendingPosition = static_cast<char*>(_malloc(text.size()));
  std::memcpy(block->pendingPosition, text.data(), text.size());
  block->pendingPositionLength = static_cast<uint32_t>(text.size());
}

// After a restore left the position of B, NEXT continues after B; the nested RESET dropped
// the pending position.
TEST_F(OpenFile, NextAfterRestoreContinuesFromThePendingRecord) {
  call(file(), op::SET);
  call(file(), op::NEXT);
  setPending(block_, position(4));
  call(file(), op::NEXT);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(record(), "C         ");
  EXPECT_EQ(+block_->pendingPosition, nullptr);
  call(file(), op::PREVIOUS);
  EXPECT_EQ(record(), "B         ");
}

TEST_F(OpenFile, PendingPositionPastTheEndEndsTheSequence) {
  call(file(), op::SET);
  setPending(block_, position(50));
  call(file(), op::NEXT);
  EXPECT_EQ(Qor$ERRORCODE(), 33);
  EXPECT_EQ(+block_->pendingPosition, nullptr);
}

// A statement that starts a sequence anew drops a position left by a restore and is kept as
// the sequence, with the record it read kept for a later snapshot, on the usual way too.
TEST_F(OpenFile, SetDropsThePendingPosition) {
  for (int32_t code : {op::SET, static_cast<int32_t>(op::SET_POINTER)}) {
    SCOPED_TRACE(code);
    setPending(block_, position(4));
    if (code == op::SET) {
      call(file(), op::SET);
    } else {
      call(file(), op::SET_POINTER, {1});
    }
    EXPECT_EQ(Qor$ERRORCODE(), 0);
    EXPECT_EQ(+block_->pendingPosition, nullptr);
    EXPECT_EQ(+block_->pendingPositionLength, 0u);
    EXPECT_EQ(+block_->sequenceOperation, code);
    call(file(), op::NEXT);
    EXPECT_EQ(record(), "A         ");
    EXPECT_EQ(bytesOf(block_->savedPosition, block_->savedPositionLength), position(1));
  }
}

// One operation record per operation while the trace is on, none with the no-trace option
// and none for an operation that disposed of its block; a key operation names its key.
TEST(OperationLog, WriteOpFollowsTheTraceAndTheOptions) {
  ScratchFolder folder;
  const std::string log = folder.path("ops.log");
  struct Case {
    int32_t code;
    uint8_t optionBits;
    bool logged;
    const char* contains;
  };
  const Case cases[] = {
      {op::FILENAME, 0x00, true, " NAME error=0 "},
      {op::FILENAME, 0x02, false, nullptr},
      {op::PROBE, 0x00, false, nullptr},
      {5, 0x00, true, " key=BYNAME error=80 "},
  };
  char keyName[] = "BYNAME";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::remove(log.c_str());
    auto declaration = textFile("logged.txt");
    declaration.optionBits = c.optionBits;
    Declared file(declaration);
    call(file.get(), op::FILENAME);
    popText();
    ASSERT_TRUE(file.block()->trace->StartLogging(log.c_str()));

    Drv_KCB key{};
    key.name = keyName;
    KeyObject keyObject{};
    keyObject.key = &key;
    Qor$StackClear();
    if (c.code == 5) {
      Qor$PushString("x", 1);
      call(file.get(), c.code, {reinterpret_cast<Slot>(&keyObject)});
    } else {
      call(file.get(), c.code);
    }
    Qor$StackClear();
    const auto written = driver_test::lines(log);
    ASSERT_EQ(written.size(), c.logged ? 1u : 0u);
    if (c.contains) {
      EXPECT_NE(written[0].find(c.contains), std::string::npos) << written[0];
    }
  }
}

// The usual call leaves steps out that cannot apply; everything it does must come out as the
// full steps do it. A block whose trace is on takes the full steps, and the no-trace option
// keeps its log empty, so the same statements on two copies of a file, one traced that way,
// must leave the same answers, errors and books after every statement.
TEST(UsualCall, LeavesWhatTheFullStepsLeave) {
  ScratchFolder folder;
  const std::string log = folder.path("full.log");
  auto declare = [&](const char* name, uint8_t optionBits) {
    auto declaration = textFile(folder.write(name, "A\r\nBB\r\nCCC\r\n"), 6);
    declaration.optionBits = optionBits;
    auto file = std::make_unique<Declared>(declaration);
    call(file->get(), op::FILENAME);
    popText();
    return file;
  };
  const auto usual = declare("usual.txt", 0x00);
  const auto full = declare("full.txt", 0x02);
  ASSERT_TRUE(full->block()->trace->StartLogging(log.c_str()));

  struct Statement {
    int32_t code;
    std::initializer_list<Slot> slots;
  };
  // Closed (37), no sequence yet (33), reads to the end and back, a write, a code past the
  // table, a code without a step (80), code 74, locks, and a close on both sides of it.
  const Statement statements[] = {
      {op::POINTER, {}}, {op::NEXT, {}},         {op::CLOSE, {}}, {op::OPEN, {0x22}},
      {op::NEXT, {}},    {op::PREVIOUS, {}},     {op::SET, {}},   {op::NEXT, {}},
      {op::POINTER, {}}, {op::NEXT, {}},         {op::NEXT, {}},  {op::NEXT, {}},
      {op::POINTER, {}}, {op::PREVIOUS, {}},     {op::ADD, {}},   {op::FLUSH, {}},
      {op::BYTES, {}},   {op::SET_POINTER, {4}}, {op::NEXT, {}},  {op::LOCK, {}},
      {op::UNLOCK, {}},  {op::UNLOCK, {}},       {200, {}},       {-3, {}},
      {100, {}},         {op::NOP_74, {}},       {op::CLOSE, {}}, {op::POINTER, {}},
      {op::CLOSE, {}},
  };
  int index = 0;
  for (const Statement& statement : statements) {
    SCOPED_TRACE("statement " + std::to_string(index++) + ", code " +
                 std::to_string(statement.code));
    const EntryResult usualResult = call(usual->get(), statement.code, statement.slots);
    const int32_t usualError = Qor$ERRORCODE();
    const std::string usualText = Qor$FILEERROR();
    const HostFile* const usualErrorFile = Qor$ERRORFILE();
    const EntryResult fullResult = call(full->get(), statement.code, statement.slots);
    EXPECT_EQ(usualResult, fullResult);
    EXPECT_EQ(usualError, Qor$ERRORCODE());
    EXPECT_EQ(usualText, Qor$FILEERROR());
    EXPECT_EQ(usualErrorFile == usual->get(), Qor$ERRORFILE() == full->get());
    // The block is packed: its fields are read by value (+), never bound to references.
    const Drv_FCB& a = *usual->block();
    const Drv_FCB& b = *full->block();
    EXPECT_EQ(+a.stateFlags, +b.stateFlags);
    EXPECT_EQ(+a.requestFlags, +b.requestFlags);
    EXPECT_EQ(+a.lastResult, +b.lastResult);
    EXPECT_EQ(+a.lastOperation, +b.lastOperation);
    EXPECT_EQ(+a.lastOperationError, +b.lastOperationError);
    EXPECT_EQ(+a.sequenceOperation, +b.sequenceOperation);
    EXPECT_EQ(+a.disposePending, +b.disposePending);
    EXPECT_EQ(+a.hostReserved1[0], +b.hostReserved1[0]);
    EXPECT_EQ(bytesOf(a.savedPosition, a.savedPositionLength),
              bytesOf(b.savedPosition, b.savedPositionLength));
    EXPECT_EQ(std::string(usual->get()->hostRecordBuffer, 6),
              std::string(full->get()->hostRecordBuffer, 6));
  }
  EXPECT_TRUE(driver_test::lines(log).empty());
  EXPECT_EQ(driver_test::lines(folder.path("usual.txt")),
            driver_test::lines(folder.path("full.txt")));
}

}  // namespace

// The lookup reads the control block without the lock while nobody changes blocks. While a
// creation holds the lock (here the test, with a block it has not finished), a lookup on
// another thread must wait for the lock rather than hand back the unfinished block.
TEST(ControlBlockLookup, WaitsForACreationInProgress) {
  Declared file(textFile("lookup.txt"));
  call(file.get(), op::FILENAME);
  popText();
  Drv_FCB* whole = file.block();
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(lookUpControlBlock(file.get()), whole);

  Drv_FCB unfinished{};
  ASSERT_TRUE(enterDriverLock(file.get()));
  storeControlBlock(file.get(), &unfinished);
  std::atomic<Drv_FCB*> seen{nullptr};
  std::thread reader([&] { seen = lookUpControlBlock(file.get()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(seen.load(), nullptr) << "the lookup did not wait for the lock";
  storeControlBlock(file.get(), whole);
  leaveDriverLock(true);
  reader.join();
  EXPECT_EQ(seen.load(), whole);
}

// A declaration that takes no lock reads its block as it is, also while another declaration's
// creation holds the lock: its lookup must not wait.
TEST(ControlBlockLookup, ADeclarationWithoutLockDoesNotWait) {
  auto declaration = textFile("unlocked.txt");
  declaration.attributeBits |= kNoLockAttribute;
  Declared file(declaration);
  Declared other(textFile("locking.txt"));
  call(file.get(), op::FILENAME);
  popText();
  Drv_FCB* block = file.block();
  ASSERT_NE(block, nullptr);
  ASSERT_TRUE(enterDriverLock(other.get()));
  std::promise<Drv_FCB*> answered;
  std::future<Drv_FCB*> seen = answered.get_future();
  std::thread reader([&] { answered.set_value(lookUpControlBlock(file.get())); });
  const bool atOnce = seen.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  leaveDriverLock(true);
  reader.join();
  EXPECT_TRUE(atOnce) << "the lookup waited for the lock";
  EXPECT_EQ(seen.get(), block);
}

// Statements through the entry on one thread while another makes blocks (under the lock): each
// statement copies the lock's holder and count at its start as the other thread changes them,
// and every statement still answers as it would alone. (The ThreadSanitizer build checks that
// the copy is no data race.)
TEST(ControlBlockLookup, StatementsRunWhileAnotherThreadMakesBlocks) {
  Declared file(textFile("steady.txt"));
  call(file.get(), op::FILENAME);
  ASSERT_EQ(popText(), "steady.txt");
  std::atomic<bool> stop{false};
  std::thread maker([&] {
    for (int i = 0; i < 200 && !stop.load(); ++i) {
      Declared fresh(textFile("fresh.txt"));
      call(fresh.get(), op::FILENAME);
      popText();
    }
    stop = true;
  });
  int wrong = 0;
  while (!stop.load()) {
    call(file.get(), op::FILENAME);
    if (Qor$ERRORCODE() != 0 || popText() != "steady.txt") ++wrong;
  }
  maker.join();
  EXPECT_EQ(wrong, 0);
}

// A real creation racing lookups on other threads: every block a lookup sees is bound.
TEST(ControlBlockLookup, RacingACreationSeesNoBlockOrABoundOne) {
  for (int round = 0; round < 100; ++round) {
    Declared file(textFile("race.txt"));
    std::atomic<bool> stop{false};
    std::atomic<int> unfinished{0};
    std::atomic<int> whole{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
      readers.emplace_back([&] {
        while (!stop.load()) {
          const Drv_FCB* block = lookUpControlBlock(file.get());
          if (!block) continue;
          const bool bound = block->hostFile == file.get() && block->trace != nullptr &&
                             block->recordBuffer == file->hostRecordBuffer;
          ++(bound ? whole : unfinished);
        }
      });
    }
    call(file.get(), op::FILENAME);
    popText();
    stop = true;
    for (std::thread& reader : readers) reader.join();
    ASSERT_EQ(unfinished.load(), 0) << "round " << round;
  }
}
