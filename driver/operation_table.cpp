// The operation table: the dispatcher's seven sets and the step of every code, compiled into
// one row per code. The sets are listed once each, as the codes they hold; the steps as
// (code, step) pairs.
#include "driver/operation_table.h"

#include <array>
#include <initializer_list>

#include "base/error_codes.h"
#include "driver/operation_steps.h"
#include "driver/property_steps.h"
#include "host/operations.h"

namespace {

struct CodeSet {
  uint16_t bit;
  std::initializer_list<int32_t> codes;
};

struct CodeStep {
  int32_t code;
  OperationStep step;
};

constexpr CodeSet kSets[] = {
    {op_set::key,
     {5, 6, 15, 17, 28, 33, 34, 42, 44, 45, 46, 47, 57, 62, 64, 67, 85, 86, 89, 111, 112}},
    {op_set::stringA, {5,  9,  34, 38, 60, 63, 64, 66,  67,  71,  72, 78,
                       79, 85, 86, 88, 89, 90, 97, 109, 110, 111, 112}},
    {op_set::stringB, {34, 71, 78, 85, 109, 111}},
    {op_set::sequence, {24, 31, 49}},
    {op_set::nameRefresh, {3, 9, 10, 13, 23, 25, 26, 37, 38, 48, 52, 60, 72, 110}},
    {op_set::textResult, {60, 61, 62, 72, 79, 86, 96, 110, 112}},
    {op_set::trueOnError, {2, 14}},
};

// Codes 60, 71, 72, 85, 86, 98, 99, 102, 109, 110, 111 and 112 (commands, properties and
// snapshots) have their steps in kPropertySteps below.
constexpr CodeStep kSteps[] = {
    {1, steps::add},           {4, steps::append},      {7, steps::close},
    {9, steps::copy},          {10, steps::create},     {13, steps::empty},
    {14, steps::endOfFile},    {16, steps::get},        {20, steps::lock},
    {21, steps::lockTimed},    {23, steps::fileName},   {24, steps::next},
    {25, steps::open},         {27, steps::pointer},    {29, steps::flush},
    {30, steps::put},          {31, steps::previous},   {35, steps::nothing},
    {37, steps::remove},       {38, steps::rename},     {39, steps::nothing},
    {41, steps::set},          {43, steps::setPointer}, {48, steps::open},
    {50, steps::unlock},       {51, steps::addLength},  {52, steps::bytes},
    {53, steps::getLength},    {54, steps::putPointer}, {55, steps::putPointerLength},
    {59, steps::appendLength}, {61, steps::position},   {63, steps::reset},
    {66, steps::reget},        {73, steps::keyNumber},  {82, steps::clear},
    {91, steps::entryAddress}, {92, steps::nothing},    {93, steps::nothing},
    {95, steps::nothing},      {104, steps::release},   {107, steps::probe},
    {108, steps::nothing},
};

// The commands, properties and snapshots (driver/property_steps.h).
constexpr CodeStep kPropertySteps[] = {
    {60, stepSend},
    {71, stepSetFileProperty},
    {72, stepGetFileProperty},
    {85, stepSetKeyProperty},
    {86, stepGetKeyProperty},
    {98, stepSnapshot},
    {99, stepRestore},
    {102, stepFreeSnapshot},
    {109, stepSetFileProperty},
    {110, stepGetFilePropertyCombined},
    {111, stepSetKeyProperty},
    {112, stepGetKeyPropertyCombined},
};

constexpr OperationTable buildTable() {
  using Table = OperationTable;
  Table table{};
  for (const CodeSet& set : kSets) {
    for (int32_t code : set.codes) table[code].sets |= set.bit;
  }
  for (const CodeStep& entry : kSteps) table[entry.code].step = entry.step;
  for (const CodeStep& entry : kPropertySteps) table[entry.code].step = entry.step;
  table[op::FILENAME].sets |= op_set::fileNameBooks;
  table[op::CREATE].sets |= op_set::createBooks;
  table[op::RELEASE].sets |= op_set::releaseBooks;
  // The steps that replace or drop the block (a restore, a probe) end in the full steps, which
  // look at the block the step left.
  table[op::RESTORE].sets |= op_set::fullSteps;
  table[op::PROBE].sets |= op_set::fullSteps;
  constexpr uint16_t withTexts = op_set::stringA | op_set::textResult | op_set::fileNameBooks;
  constexpr uint16_t withFullSteps = op_set::key | op_set::stringA | op_set::nameRefresh |
                                     op_set::trueOnError | op_set::createBooks |
                                     op_set::releaseBooks | withTexts;
  for (OperationRow& row : table) {
    if (row.sets & withTexts) row.sets |= op_set::texts;
    if (row.sets & withFullSteps) row.sets |= op_set::fullSteps;
  }
  return table;
}

}  // namespace

void stepNotSupported(CallContext& call) {
  call.error = kNotSupported;
}

constexpr OperationTable kOperationTable = buildTable();
constexpr OperationRow kNoOperationRow{};

namespace {
constexpr std::array<uint8_t, kMaxOperationCode + 1> fullStepsByCode() {
  std::array<uint8_t, kMaxOperationCode + 1> bytes{};
  for (size_t code = 0; code < bytes.size(); ++code) {
    bytes[code] = (kOperationTable[code].sets & op_set::fullSteps) ? 1 : 0;
  }
  return bytes;
}
constexpr std::array<OperationStep, kMaxOperationCode + 1> stepByCode() {
  std::array<OperationStep, kMaxOperationCode + 1> steps{};
  for (size_t code = 0; code < steps.size(); ++code) steps[code] = kOperationTable[code].step;
  return steps;
}
}  // namespace

constexpr std::array<uint8_t, kMaxOperationCode + 1> kFullStepsByCode = fullStepsByCode();
constexpr std::array<OperationStep, kMaxOperationCode + 1> kStepByCode = stepByCode();
