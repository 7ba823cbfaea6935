// The operation table's rows against what the host and the dispatcher's sets say of each code:
// a bit written on the wrong row, or a name that differs from the trace's, shows here.
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>

#include "driver/operation_table.h"
#include "host/operations.h"

namespace {

// One expected set: its bit in a row's sets, a label for failure messages, and the full list of
// its codes. The list must be complete, because a code left out of it is expected to have the bit
// clear.
struct SetCodes {
  uint16_t bit;
  const char* name;
  std::initializer_list<int32_t> codes;
};

// The dispatcher's sets as the host's interface defines them, code by code.
const SetCodes kSets[] = {
    {op_set::key, "key", {5,  6,  15, 17, 28, 33, 34, 42, 44,  45, 46,
                          47, 57, 62, 64, 67, 85, 86, 89, 111, 112}},
    {op_set::stringA, "string A", {5,  9,  34, 38, 60, 63, 64, 66,  67,  71,  72, 78,
                                   79, 85, 86, 88, 89, 90, 97, 109, 110, 111, 112}},
    {op_set::stringB, "string B", {34, 71, 78, 85, 109, 111}},
    {op_set::sequence, "sequence", {24, 31, 49}},
    {op_set::nameRefresh, "name refresh", {3, 9, 10, 13, 23, 25, 26, 37, 38, 48, 52, 60, 72, 110}},
    {op_set::textResult, "text result", {60, 61, 62, 72, 79, 86, 96, 110, 112}},
    {op_set::trueOnError, "true on error", {2, 14}},
    {op_set::fileNameEnd, "FILENAME's own", {op::FILENAME}},
    {op_set::createEnd, "CREATE's own", {op::CREATE}},
    {op_set::releaseEnd, "RELEASE's own", {op::RELEASE}},
    {op_set::readsRecord,
     "reads a record",
     {op::GET, op::GET_LENGTH, op::NEXT, op::PREVIOUS, op::REGET}},
};

// Compares membership both ways, so a missing bit fails as much as a stray one. Code 5 is listed
// under key and string A, so its row must carry both bits and none of the others.
TEST(OperationTable, EverySetHoldsExactlyItsCodes) {
  for (const SetCodes& set : kSets) {
    const std::set<int32_t> expected(set.codes);
    for (int32_t code = 0; code <= kMaxOperationCode; ++code) {
      EXPECT_EQ((operationRow(code).sets & set.bit) != 0, expected.count(code) == 1)
          << "code " << code << " in the " << set.name << " set";
    }
  }
}

TEST(OperationTable, ListedRowsMakeTheSupportList) {
  std::set<int32_t> listed;
  // The first byte is the count and the codes start at index 1: a count of 3 reads indexes 1, 2
  // and 3.
  for (uint8_t i = 0; i < kSupportLists[0]; ++i) listed.insert(kSupportLists[1 + i]);
  // The set keeps a repeated code once, so a repeat makes its size fall short of the count byte.
  EXPECT_EQ(listed.size(), kListedOperations) << "a code listed twice";
  for (int32_t code = 0; code <= kMaxOperationCode; ++code) {
    const bool isListed = (operationRow(code).sets & op_set::listed) != 0;
    EXPECT_EQ(isListed, listed.count(code) == 1) << "code " << code;
    // A listed code is one the driver carries out.
    if (isListed) {
      EXPECT_NE(operationRow(code).step, &stepNotSupported) << "code " << code;
    }
  }
}

TEST(OperationTable, RowNamesAreTheTracesNames) {
  // Starts one below the range and ends one above it, so codes outside the table are named too:
  // without an entry, -1 must give "OP-1".
  for (int32_t code = -1; code <= kMaxOperationCode + 1; ++code) {
    const OperationEntry* entry = operationEntry(code);
    const std::string unnamed = "OP" + std::to_string(code);
    const std::string expected = entry && entry->name ? entry->name : unnamed;
    EXPECT_EQ(Qor$OperationName(code), expected) << "code " << code;
  }
}

TEST(OperationTable, CodesWithoutARowAnswerNotSupported) {
  for (int32_t code = 0; code <= kMaxOperationCode; ++code) {
    const OperationEntry* entry = operationEntry(code);
    // operationEntry answers null for a code without a row, while operationRow still gives a row
    // that can be read: no sets, and the not-supported step. The checks after this branch
    // dereference entry, hence the continue.
    if (!entry) {
      EXPECT_EQ(operationRow(code).sets, 0) << "code " << code;
      EXPECT_EQ(operationRow(code).step, &stepNotSupported) << "code " << code;
      continue;
    }
    EXPECT_EQ(entry->code, code);
    EXPECT_EQ(operationRow(code).step, entry->step) << "code " << code;
    // This array is indexed directly by code, so it is read only for codes within the loop's
    // range.
    EXPECT_EQ(kStepByCode[code], entry->step) << "code " << code;
  }
  EXPECT_EQ(operationRow(-1).step, &stepNotSupported);
  EXPECT_EQ(operationRow(kMaxOperationCode + 1).sets, 0);
}

}  // namespace
