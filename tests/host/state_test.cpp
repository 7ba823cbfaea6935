// The host's state services: the check before and the update after each operation, active
// file registration and the driver-change services.
#include "host/state.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <thread>

#include "host/host_file.h"
#include "recording_driver.h"

namespace {

constexpr uint32_t kOpen = state::open;

struct CheckCase {
  uint32_t stateFlags;
  int32_t sequenceOperation;
  int32_t code;
  int32_t expected;
};

TEST(CheckState, AnswersTheFirstRuleThatRefusesTheCode) {
  const CheckCase cases[] = {
      // closed file: codes that need an open file
      {0, 41, 24, 37},
      {0, 41, 1, 37},
      {0, 41, 66, 37},
      {0, 41, 61, 37},
      {0, 41, 50, 37},
      // closed file: codes that do not
      {0, 0, 25, 0},
      {0, 0, 7, 0},
      {0, 0, 37, 0},
      {0, 0, 73, 0},
      {0, 0, 70, 0},
      // open file: codes that need a closed one
      {kOpen, 0, 25, 52},
      {kOpen, 0, 48, 52},
      {kOpen, 0, 10, 52},
      {kOpen, 0, 37, 52},
      {kOpen, 0, 38, 52},
      {kOpen, 0, 9, 0},
      // no sequence to continue
      {kOpen, 0, 24, 33},
      {kOpen, 0, 31, 33},
      {kOpen, 41, 24, 0},
      {kOpen, 24, 31, 0},
      {kOpen, 0, 16, 0},
      {kOpen, 0, 49, 0},
      // 37 comes before 33
      {0, 0, 24, 37},
      // codes outside the table
      {0, 0, -1, 0},
      {0, 0, 200, 0},
  };
  for (const CheckCase& c : cases) {
    Drv_FCB block{};
    block.stateFlags = c.stateFlags;
    block.sequenceOperation = c.sequenceOperation;
    block.requestFlags = 0xff;
    EXPECT_EQ(_drv_check_state(&block, nullptr, c.code, HostString{}), c.expected)
        << "code " << c.code << " flags " << c.stateFlags << " sequence " << c.sequenceOperation;
    EXPECT_EQ(+block.requestFlags, 0u) << "code " << c.code;
  }
}

struct StateCase {
  uint32_t before;
  int32_t code;
  int32_t error;
  uint32_t after;
};

TEST(UpdateState, MaintainsTheStateWord) {
  constexpr uint32_t kAll = 0x01 | 0x02 | 0x08 | 0x10 | 0x40 | 0x80;
  const StateCase cases[] = {
      {0x02, 25, 0, 0x01}, {0x02, 48, 0, 0x01},  {0x00, 25, 2, 0x00},  {kAll, 7, 0, 0x08},
      {kAll, 7, 5, 0x08},  // a close that failed has still closed
      {0x01, 24, 0, 0x03}, {0x01, 24, 33, 0x01}, {0x01, 31, 0, 0x03},  {0x01, 16, 0, 0x03},
      {0x01, 53, 0, 0x03}, {0x01, 66, 0, 0x03},  {0x03, 1, 0, 0x01},   {0x03, 30, 0, 0x01},
      {0x03, 30, 5, 0x03}, {0x03, 41, 0, 0x01},  {0x03, 63, 0, 0x01},  {0x03, 59, 0, 0x01},
      {0x01, 20, 0, 0x11}, {0x01, 21, 0, 0x11},  {0x01, 20, 32, 0x01}, {0x11, 50, 0, 0x01},
      {0x11, 50, 5, 0x11}, {0x03, 27, 0, 0x03},  {0x03, 52, 0, 0x03},
  };
  for (const StateCase& c : cases) {
    Drv_FCB block{};
    block.stateFlags = c.before;
    _drv_update_state(&block, nullptr, c.code, c.error, 0);
    EXPECT_EQ(+block.stateFlags, c.after)
        << "code " << c.code << " error " << c.error << " before " << c.before;
  }
}

struct RequestCase {
  int32_t code;
  int32_t error;
  uint32_t expected;
};

// Each case runs as the dispatcher does: check (on an open file with a sequence), then update.
TEST(UpdateState, RequestsTheBookkeepingOfEachCode) {
  const RequestCase cases[] = {
      {24, 0, 0x34}, {24, 33, 0x34}, {31, 0, 0x34}, {41, 0, 0x34}, {43, 5, 0x34},
      {63, 0, 0x34}, {7, 0, 0x22},   {25, 0, 0x26}, {48, 5, 0x26}, {16, 0, 0x04},
      {1, 0, 0x04},  {66, 33, 0x04}, {27, 0, 0x00}, {52, 0, 0x00}, {49, 0, 0x00},
  };
  for (const RequestCase& c : cases) {
    Drv_FCB block{};
    block.stateFlags = kOpen;
    block.sequenceOperation = 41;
    _drv_check_state(&block, nullptr, c.code, HostString{});
    _drv_update_state(&block, nullptr, c.code, c.error, 0);
    EXPECT_EQ(+block.requestFlags, c.expected) << "code " << c.code << " error " << c.error;
  }
}

TEST(UpdateState, ASequenceReadBecomesTheSequenceOnlyWhenTheCheckLetItRun) {
  Drv_FCB block{};
  block.stateFlags = kOpen;

  // Refused by the check (no sequence yet): recorded and pending dropped, no sequence.
  ASSERT_EQ(_drv_check_state(&block, nullptr, 24, HostString{}), 33);
  _drv_update_state(&block, nullptr, 24, 33, 0);
  EXPECT_EQ(+block.requestFlags, 0x24u);

  // Let run: it is the sequence operation.
  block.sequenceOperation = 41;
  ASSERT_EQ(_drv_check_state(&block, nullptr, 31, HostString{}), 0);
  _drv_update_state(&block, nullptr, 31, 0, 0);
  EXPECT_EQ(+block.requestFlags, 0x34u);

  // An update without a check (a failed re-synchronisation) does not reuse that permission.
  block.requestFlags = 0;
  _drv_update_state(&block, nullptr, 24, 35, 0);
  EXPECT_EQ(+block.requestFlags, 0x24u);

  // Nor does it take the permission the check gave another code.
  ASSERT_EQ(_drv_check_state(&block, nullptr, 31, HostString{}), 0);
  _drv_update_state(&block, nullptr, 24, 0, 0);
  EXPECT_EQ(+block.requestFlags, 0x24u);
}

TEST(UpdateState, KeepsTheRequestsTheOperationMadeItself) {
  Drv_FCB block{};
  block.stateFlags = kOpen;
  _drv_check_state(&block, nullptr, 71, HostString{});
  block.requestFlags |= request::clearError;  // as a property set does
  _drv_update_state(&block, nullptr, 71, 0, 0);
  EXPECT_EQ(+block.requestFlags, request::clearError);
  _drv_check_state(&block, nullptr, 16, HostString{});
  block.requestFlags |= request::clearError;
  _drv_update_state(&block, nullptr, 16, 0, 0);
  EXPECT_EQ(+block.requestFlags, request::clearError | request::recordOperation);
}

// The rules walked one by one, as they are written, for the exhaustive comparison below:
// the services answer from tables made at compile time, this walks the lists.
bool listed(std::initializer_list<int32_t> codes, int32_t code) {
  for (int32_t listedCode : codes) {
    if (listedCode == code) return true;
  }
  return false;
}

int32_t ruleCheck(uint32_t flags, int32_t sequence, int32_t code) {
  const bool open = flags & state::open;
  if (!open && listed({1,  4,  13, 14, 16, 20, 21, 24, 27, 29, 30, 31,
                       41, 43, 50, 51, 52, 53, 54, 55, 59, 61, 63, 66},
                      code)) {
    return 37;
  }
  if (open && listed({25, 48, 10, 37, 38}, code)) return 52;
  if (listed({24, 31}, code) && sequence == 0) return 33;
  return 0;
}

uint32_t ruleState(uint32_t flags, int32_t code, int32_t error) {
  const bool done = error == 0;
  if (done && listed({25, 48}, code)) flags = (flags | state::open) & ~state::bytesOfRecord;
  if (code == 7) {
    flags &= ~(state::open | state::bytesOfRecord | state::locked | state::writeAccess |
               state::denyWrite);
  }
  if (done && listed({16, 53, 66, 24, 31}, code)) flags |= state::bytesOfRecord;
  if (done && listed({1, 4, 13, 30, 41, 43, 51, 54, 55, 59, 63}, code)) {
    flags &= ~state::bytesOfRecord;
  }
  if (done && listed({20, 21}, code)) flags |= state::locked;
  if (done && code == 50) flags &= ~state::locked;
  return flags;
}

uint32_t ruleRequests(int32_t code, int32_t error, bool letRun) {
  uint32_t requests = 0;
  if (listed({1, 4, 16, 24, 25, 30, 31, 41, 43, 48, 51, 53, 54, 55, 59, 63, 66}, code)) {
    requests |= request::recordOperation;
  }
  // A RESET starts a sequence only when it moved the position (a refused one did not).
  if (listed({41, 43}, code) || (code == 63 && error == 0) || (listed({24, 31}, code) && letRun)) {
    requests |= request::setSequence;
  }
  if (listed({7, 25, 48}, code)) requests |= request::resetSequence;
  if (listed({7, 24, 25, 31, 41, 43, 48, 63}, code)) requests |= request::dropPending;
  return requests;
}

// Every code the driver may pass and some beyond, in both states and with the neighbouring
// bits set or clear, with and without a sequence, then every kind of outcome: the check's
// answer, the state word and the requests of an update after that check and of one without
// a check (the mark of the first is consumed by it).
TEST(StateRules, EveryCodeInEveryStateGetsWhatTheRulesSay) {
  const uint32_t words[] = {0, state::open, ~state::open, ~0u};
  const int32_t errors[] = {0, -1, 33, 5};
  for (int32_t code = -1; code <= 129; ++code) {
    for (uint32_t flags : words) {
      for (int32_t sequence : {0, 43}) {
        Drv_FCB checked{};
        checked.stateFlags = flags;
        checked.sequenceOperation = sequence;
        checked.requestFlags = 0xff;
        const int32_t answer = _drv_check_state(&checked, nullptr, code, HostString{});
        ASSERT_EQ(answer, ruleCheck(flags, sequence, code))
            << "code " << code << " flags " << flags << " sequence " << sequence;
        ASSERT_EQ(+checked.requestFlags, 0u) << "code " << code;
        ASSERT_EQ(+checked.stateFlags, flags) << "code " << code;
        for (int32_t error : errors) {
          Drv_FCB block = checked;
          block.requestFlags = request::clearError;  // the operation's own request stays
          _drv_update_state(&block, nullptr, code, error, 0);
          ASSERT_EQ(+block.stateFlags, ruleState(flags, code, error))
              << "code " << code << " flags " << flags << " error " << error;
          ASSERT_EQ(+block.requestFlags,
                    request::clearError | ruleRequests(code, error, answer == 0))
              << "code " << code << " flags " << flags << " sequence " << sequence << " error "
              << error;
          ASSERT_EQ(+block.sequenceOperation, sequence);

          block.stateFlags = flags;
          block.requestFlags = 0;
          _drv_update_state(&block, nullptr, code, error, 0);
          ASSERT_EQ(+block.stateFlags, ruleState(flags, code, error)) << "code " << code;
          ASSERT_EQ(+block.requestFlags, ruleRequests(code, error, false))
              << "without a check: code " << code << " error " << error;
        }
      }
    }
  }
}

TEST(StateRules, ANullBlockIsLetRunAndLeftAlone) {
  for (int32_t code : {-1, 7, 24, 25, 53, 74, 129}) {
    EXPECT_EQ(_drv_check_state(nullptr, nullptr, code, HostString{}), 0) << "code " << code;
    _drv_update_state(nullptr, nullptr, code, 0, 0);
    _drv_update_state(nullptr, nullptr, code, 33, 1);
  }
}

TEST(ActiveFiles, ActivationRecordsTheModeAndHandsOverKeysAndMemos) {
  Drv_KCB keys[2]{};
  Drv_MCB memos[1]{};
  Drv_FCB block{};
  HostFile file{};
  file.activeMode = -1;
  file.hostKeys = keys;
  file.hostKeyCount = 2;
  file.hostMemos = memos;
  file.hostMemoCount = 1;

  // Without a control block only the mode is recorded.
  Qor$activate_drv(&file, 0x22, 0, 0, 0, 1, 1);
  EXPECT_EQ(host::activeMode(&file), 0x22);

  file.controlBlock = &block;
  Qor$activate_drv(&file, 0x40, 0, 0, 0, 1, 1);
  EXPECT_EQ(host::activeMode(&file), 0x40);
  EXPECT_EQ(+block.keys, keys);
  EXPECT_EQ(+block.keyCount, 2u);
  EXPECT_EQ(+block.memos, memos);
  EXPECT_EQ(+block.memoCount, 1u);

  Qor$deactivate_drv(&file);
  EXPECT_EQ(host::activeMode(&file), -1);

  // A count without descriptors hands over nothing rather than a count of nothing.
  file.hostKeys = nullptr;
  Qor$activate_drv(&file, 0, 0, 0, 0, 1, 1);
  EXPECT_EQ(+block.keys, nullptr);
  EXPECT_EQ(+block.keyCount, 0u);

  Qor$activate_drv(nullptr, 1, 0, 0, 0, 0, 0);
  Qor$deactivate_drv(nullptr);
  EXPECT_EQ(host::activeMode(nullptr), -1);
}

// The handed-over keys name the block as their file while it is active, so the key
// properties can map positions through its layout; a released block is named by none.
TEST(ActiveFiles, HandedOverKeysNameTheBlockUntilDeactivation) {
  Drv_KCB keys[3]{};
  Drv_FCB block{};
  Drv_FCB other{};
  Drv_FCB next{};
  HostFile file{};
  file.activeMode = -1;
  file.hostKeys = keys;
  file.hostKeyCount = 3;
  keys[1].file = &other;  // set by someone else: left alone throughout

  file.controlBlock = &block;
  Qor$activate_drv(&file, 0x22, 0, 0, 0, 1, 1);
  EXPECT_EQ(+keys[0].file, &block);
  EXPECT_EQ(+keys[1].file, &other);
  EXPECT_EQ(+keys[2].file, &block);

  // A later activation with another block moves the keys that named the first one.
  file.controlBlock = &next;
  Qor$activate_drv(&file, 0x22, 0, 0, 0, 1, 1);
  EXPECT_EQ(+keys[0].file, &next);
  EXPECT_EQ(+keys[1].file, &other);
  EXPECT_EQ(+keys[2].file, &next);

  // The driver clears controlBlock before it deactivates; the keys are cleared all the same.
  file.controlBlock = nullptr;
  Qor$deactivate_drv(&file);
  EXPECT_EQ(+keys[0].file, nullptr);
  EXPECT_EQ(+keys[1].file, &other);
  EXPECT_EQ(+keys[2].file, nullptr);

  // A key the block took over by itself (as the import does) is cleared too.
  file.controlBlock = &block;
  Qor$activate_drv(&file, 0x22, 0, 0, 0, 1, 1);
  keys[1].file = &block;
  Qor$deactivate_drv(&file);
  for (const Drv_KCB& key : keys) EXPECT_EQ(+key.file, nullptr);
  Qor$deactivate_drv(&file);  // a second deactivation finds nothing to clear
}

class DriverChange : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::reset();
    Qor$StackClear();
  }
  // Static: the registry keeps the records for the rest of the process.
  static inline DrvReg first_ = recording::registration("STATETEST1");
  static inline DrvReg second_ = recording::registration("StateTest2");
};

TEST_F(DriverChange, DestroySendsOneReleaseThroughTheFilesDriver) {
  Drv_FCB block{};
  HostFile file{};
  file.controlBlock = &block;
  file.driver = &first_;
  QOR$FILE_DESTROY(&file, Qor$THREAD());
  ASSERT_EQ(recording::calls.size(), 1u);
  EXPECT_EQ(recording::calls[0].code, 104);
  EXPECT_EQ(recording::calls[0].file, &file);
  EXPECT_EQ(recording::calls[0].slots[0], 0);
  EXPECT_EQ(+file.controlBlock, nullptr);

  file.driver = nullptr;
  QOR$FILE_DESTROY(&file, 1);  // no driver: nothing to send
  QOR$FILE_DESTROY(nullptr, 1);
  EXPECT_EQ(recording::calls.size(), 1u);
}

TEST_F(DriverChange, ChangeFileAttachesTheDriverRegisteredUnderTheName) {
  host::registerDriver(&first_);
  host::registerDriver(&second_);
  HostFile file{};
  file.driver = &first_;
  EXPECT_EQ(Qor$CHANGE_FILE(&file, "statetest2"), 1);
  EXPECT_EQ(+file.driver, &second_);
  EXPECT_EQ(Qor$CHANGE_FILE(&file, "NOSUCHDRIVER"), 0);
  EXPECT_EQ(+file.driver, &second_);
  EXPECT_EQ(Qor$CHANGE_FILE(&file, nullptr), 0);
  EXPECT_EQ(Qor$CHANGE_FILE(nullptr, "STATETEST1"), 0);
}

TEST_F(DriverChange, ChangeDriverTakesARegistrationAddress) {
  HostFile file{};
  EXPECT_NE(Qor$CHANGE_DRIVER(&file, reinterpret_cast<intptr_t>(&first_)), 0);
  EXPECT_EQ(+file.driver, &first_);
  EXPECT_EQ(Qor$CHANGE_DRIVER(&file, 0), 0);
  DrvReg noEntry = recording::registration("NOENTRY");
  noEntry.entryAddress = nullptr;
  EXPECT_EQ(Qor$CHANGE_DRIVER(&file, reinterpret_cast<intptr_t>(&noEntry)), 0);
  EXPECT_EQ(+file.driver, &first_);
}

TEST(HostNumbers, ThreadNumbersAreStablePerThreadAndDistinct) {
  const int32_t mine = Qor$THREAD();
  EXPECT_GT(mine, 0);
  EXPECT_EQ(Qor$THREAD(), mine);
  int32_t other = 0;
  std::thread([&] { other = Qor$THREAD(); }).join();
  EXPECT_GT(other, 0);
  EXPECT_NE(other, mine);
}

TEST(HostNumbers, LogoutNumberIsTheFilesOwn) {
  HostFile file{};
  file.logoutNumber = 7;
  EXPECT_EQ(Qor$getLogoutNumber(&file), 7);
  EXPECT_EQ(Qor$getLogoutNumber(nullptr), 0);
}

}  // namespace
