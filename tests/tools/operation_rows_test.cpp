// The runner's facts about operation codes against the driver's operation rows: which calls
// leave a text on the string stack and which read a record. A code added to one side only
// shows here.
#include <gtest/gtest.h>

#include "driver/operation_table.h"
#include "tools/qorrun/operation_statements.h"

namespace {

TEST(OperationRows, TheRunnerPopsATextExactlyWhereTheDriverPushesOne) {
  for (int32_t code = 0; code <= kMaxOperationCode; ++code) {
    const uint16_t sets = operationRow(code).sets;
    const bool pushes = (sets & (op_set::textResult | op_set::fileNameEnd)) != 0;
    EXPECT_EQ(qorrun::pushesText(code), pushes) << "code " << code;
  }
}

TEST(OperationRows, TheRunnerShowsTheRecordOfEveryCodeThatReadsOne) {
  for (int32_t code = 0; code <= kMaxOperationCode; ++code) {
    const bool reads = (operationRow(code).sets & op_set::readsRecord) != 0;
    EXPECT_EQ(qorrun::readsRecord(code), reads) << "code " << code;
  }
}

}  // namespace
