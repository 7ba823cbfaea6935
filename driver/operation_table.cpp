// The operation table: one row per operation code the driver knows, naming the code, the
// host's name for it, its step and its bits (the dispatcher's sets, whether the registration
// record lists it, whether it reads a record), compiled into a table indexed by code.
#include "driver/operation_table.h"

#include <array>

#include "base/error_codes.h"
#include "base/operation_codes.h"
#include "driver/operation_steps.h"
#include "driver/property_steps.h"

namespace {

// The rows the registration record lists come first, in the order of its support list; then
// every other code by number. A code the host has no name for has none here either (its trace
// shows "OP" and the number).
constexpr OperationEntry kEntries[] = {
    {op::ADD, "ADD", steps::add, op_set::listed},
    {op::ADD_LENGTH, "ADD(length)", steps::addLength, op_set::listed},
    {op::APPEND, "APPEND", steps::append, op_set::listed},
    {op::APPEND_LENGTH, "APPEND(length)", steps::appendLength, op_set::listed},
    {op::BYTES, "BYTES", steps::bytes, op_set::nameRefresh | op_set::listed},
    {op::EOF_, "EOF", steps::endOfFile, op_set::trueOnError | op_set::listed},
    {op::CLOSE, "CLOSE", steps::close, op_set::listed},
    {op::COPY, "COPY", steps::copy, op_set::stringA | op_set::nameRefresh | op_set::listed},
    {op::CREATE, "CREATE", steps::create, op_set::nameRefresh | op_set::createEnd | op_set::listed},
    {op::EMPTY, "EMPTY", steps::empty, op_set::nameRefresh | op_set::listed},
    {op::FLUSH, "FLUSH", steps::flush, op_set::listed},
    {op::GET_LENGTH, "GET(length)", steps::getLength, op_set::listed | op_set::readsRecord},
    {op::GET, "GET", steps::get, op_set::listed | op_set::readsRecord},
    {op::GET_PROPERTY, "PROP", stepGetFileProperty,
     op_set::stringA | op_set::nameRefresh | op_set::textResult | op_set::listed},
    {op::LOCK, "LOCK", steps::lock, op_set::listed},
    {op::LOCK_TIMED, "LOCK(seconds)", steps::lockTimed, op_set::listed},
    {op::FILENAME, "NAME", steps::fileName,
     op_set::nameRefresh | op_set::fileNameEnd | op_set::listed},
    {op::NEXT, "NEXT", steps::next, op_set::sequence | op_set::listed | op_set::readsRecord},
    {op::OPEN, "OPEN", steps::open, op_set::nameRefresh | op_set::listed},
    {op::POINTER, "POINTER", steps::pointer, op_set::listed},
    {op::POSITION, "POSITION", steps::position, op_set::textResult | op_set::listed},
    {op::PREVIOUS, "PREVIOUS", steps::previous,
     op_set::sequence | op_set::listed | op_set::readsRecord},
    {op::PUT, "PUT", steps::put, op_set::listed},
    {op::PUT_POINTER, "PUT(pointer)", steps::putPointer, op_set::listed},
    {op::PUT_POINTER_LENGTH, "PUT(pointer,length)", steps::putPointerLength, op_set::listed},
    {op::REGET, "REGET", steps::reget, op_set::stringA | op_set::listed | op_set::readsRecord},
    {op::REMOVE, "REMOVE", steps::remove, op_set::nameRefresh | op_set::listed},
    {op::RENAME, "RENAME", steps::rename, op_set::stringA | op_set::nameRefresh | op_set::listed},
    {op::RESET, "RESET", steps::reset, op_set::stringA | op_set::listed},
    {op::SEND, "SEND", stepSend,
     op_set::stringA | op_set::nameRefresh | op_set::textResult | op_set::listed},
    {op::SET, "SET", steps::set, op_set::listed},
    {op::SET_POINTER, "SET(pointer)", steps::setPointer, op_set::listed},
    {op::SET_PROPERTY, "SETPROP", stepSetFileProperty,
     op_set::stringA | op_set::stringB | op_set::listed},
    {op::SHARE, "SHARE", steps::open, op_set::nameRefresh | op_set::listed},
    {op::UNLOCK, "UNLOCK", steps::unlock, op_set::listed},
    {op::SNAPSHOT, "SNAPSHOT", stepSnapshot, op_set::listed},
    {op::RESTORE, "RESTORE", stepRestore, op_set::fullSteps | op_set::listed},
    {op::FREESNAPSHOT, "FREESNAPSHOT", stepFreeSnapshot, op_set::listed},
    // Codes the support list does not name.
    {2, nullptr, stepNotSupported, op_set::trueOnError},
    {3, nullptr, stepNotSupported, op_set::nameRefresh},
    {5, nullptr, stepNotSupported, op_set::key | op_set::stringA},
    {6, nullptr, stepNotSupported, op_set::key},
    {15, nullptr, stepNotSupported, op_set::key},
    {17, nullptr, stepNotSupported, op_set::key},
    {op::STREAM, "STREAM", stepNotSupported, 0},
    {op::WATCH, "WATCH", stepNotSupported, 0},
    {op::HOLD, "HOLD", stepNotSupported, 0},
    {26, nullptr, stepNotSupported, op_set::nameRefresh},
    {28, nullptr, stepNotSupported, op_set::key},
    {op::HOLD_TIMED, "HOLD(seconds)", stepNotSupported, 0},
    {33, nullptr, stepNotSupported, op_set::key},
    {34, nullptr, stepNotSupported, op_set::key | op_set::stringA | op_set::stringB},
    {35, nullptr, steps::nothing, 0},
    {39, nullptr, steps::nothing, 0},
    {op::SET_FILE_KEY, "SET(file,key)", stepNotSupported, op_set::key},
    {op::SET_KEY, "SET(key)", stepNotSupported, op_set::key},
    {op::SET_KEY_KEY, "SET(key,key)", stepNotSupported, op_set::key},
    {op::SET_KEY_POINTER, "SET(key,pointer)", stepNotSupported, op_set::key},
    {op::SET_KEY_KEY_POINTER, "SET(key,key,pointer)", stepNotSupported, op_set::key},
    {op::PREVIOUS_KEY, "PREVIOUS(key)", stepNotSupported, op_set::sequence},
    {57, nullptr, stepNotSupported, op_set::key},
    {op::POSITION_KEY, "POSITION(key)", stepNotSupported, op_set::key | op_set::textResult},
    {op::RESET_KEY, "RESET(key)", stepNotSupported, op_set::key | op_set::stringA},
    {67, nullptr, stepNotSupported, op_set::key | op_set::stringA},
    {op::KEYNUMBER, "KEYNUMBER", steps::keyNumber, 0},
    {op::NOP_74, nullptr, stepNotSupported, 0},
    {78, nullptr, stepNotSupported, op_set::stringA | op_set::stringB},
    {79, nullptr, stepNotSupported, op_set::stringA | op_set::textResult},
    {op::CLEAR, "CLEAR", steps::clear, 0},
    {op::SET_KEY_PROPERTY, "SETPROP(key)", stepSetKeyProperty,
     op_set::key | op_set::stringA | op_set::stringB},
    {op::GET_KEY_PROPERTY, "PROP(key)", stepGetKeyProperty,
     op_set::key | op_set::stringA | op_set::textResult},
    {88, nullptr, stepNotSupported, op_set::stringA},
    {89, nullptr, stepNotSupported, op_set::key | op_set::stringA},
    {90, nullptr, stepNotSupported, op_set::stringA},
    {op::ENTRYADDRESS, "ENTRYADDRESS", steps::entryAddress, 0},
    {92, nullptr, steps::nothing, 0},
    {93, nullptr, steps::nothing, 0},
    {95, nullptr, steps::nothing, 0},
    {96, nullptr, stepNotSupported, op_set::textResult},
    {97, nullptr, stepNotSupported, op_set::stringA},
    {op::RELEASE, "RELEASE", steps::release, op_set::releaseEnd},
    {op::PROBE, "PROBE", steps::probe, op_set::fullSteps},
    {108, nullptr, steps::nothing, 0},
    {op::SET_PROPERTY_2, "SETPROP", stepSetFileProperty, op_set::stringA | op_set::stringB},
    {op::GET_PROPERTY_COMBINED, "PROP(combined)", stepGetFilePropertyCombined,
     op_set::stringA | op_set::nameRefresh | op_set::textResult},
    {op::SET_KEY_PROPERTY_2, "SETPROP(key)", stepSetKeyProperty,
     op_set::key | op_set::stringA | op_set::stringB},
    {op::GET_KEY_PROPERTY_COMBINED, "PROP(key,combined)", stepGetKeyPropertyCombined,
     op_set::key | op_set::stringA | op_set::textResult},
};

// Every code in range, and no code written twice (the second row would silently win).
constexpr bool eachCodeOnce() {
  // One flag for each code from 0 to kMaxOperationCode, 128 in all, so a code can index the array
  // directly.
  bool seen[kMaxOperationCode + 1] = {};
  for (const OperationEntry& entry : kEntries) {
    // The range tests come first, so seen is never indexed outside its bounds. A code of 128 fails
    // here, as does the second row of a code written twice.
    if (entry.code < 0 || entry.code > kMaxOperationCode || seen[entry.code]) return false;
    seen[entry.code] = true;
  }
  return true;
}
// Checked while compiling: buildTable indexes its table with entry.code and tests nothing itself,
// so a bad row has to stop the build here.
static_assert(eachCodeOnce());

// Starts from default rows (no bits, stepNotSupported) and lays the written rows over them, so a
// code without a row still has a step to call. The bits that follow from other bits are then added
// in one place instead of being written by hand in each row.
constexpr OperationTable buildTable() {
  OperationTable table{};
  for (const OperationEntry& entry : kEntries) {
    table[entry.code].sets = entry.sets;
    table[entry.code].step = entry.step;
  }
  // stringB is not in this mask: each row that has it also has stringA, which brings the texts
  // bit. A row with stringB alone would get neither texts nor fullSteps.
  constexpr uint16_t withTexts = op_set::stringA | op_set::textResult | op_set::fileNameEnd;
  // sequence is left out, so NEXT and PREVIOUS do without fullSteps. RESTORE and PROBE have none
  // of these bits and write fullSteps in their own rows, because their steps replace or drop the
  // block.
  constexpr uint16_t withFullSteps = op_set::key | op_set::stringA | op_set::nameRefresh |
                                     op_set::trueOnError | op_set::createEnd | op_set::releaseEnd |
                                     withTexts;
  for (OperationRow& row : table) {
    // FILENAME, for example, is written as 0x1090 (nameRefresh, fileNameEnd, listed); this line
    // makes it 0x1490 and the next one 0x1C90. NEXT matches neither mask and stays 0x3008.
    if (row.sets & withTexts) row.sets |= op_set::texts;
    if (row.sets & withFullSteps) row.sets |= op_set::fullSteps;
  }
  return table;
}

// Counts the rows with the listed bit; each comparison adds 0 or 1.
constexpr size_t listedCount() {
  size_t count = 0;
  for (const OperationEntry& entry : kEntries) count += (entry.sets & op_set::listed) != 0;
  return count;
}
// kListedOperations sizes the support list and is also its first byte, so it must equal the number
// of listed rows. When a row gains or loses the listed bit, the constant in the header has to
// change with it or the build stops.
static_assert(listedCount() == kListedOperations);

// A count byte and the listed codes, then a count byte and the field types.
constexpr std::array<uint8_t, kSupportListBytes> buildSupportLists() {
  // 42 bytes with the present rows: the count 38 at index 0, the codes at 1 to 38, the count 2 at
  // index 39 and the two field types at 40 and 41.
  std::array<uint8_t, kSupportListBytes> list{};
  size_t at = 0;
  list[at++] = kListedOperations;
  for (const OperationEntry& entry : kEntries) {
    // Codes go out in the order of the rows, not by number, so moving a listed row changes the
    // registration record. The cast loses nothing, since eachCodeOnce keeps codes within 0 to 127.
    if (entry.sets & op_set::listed) list[at++] = static_cast<uint8_t>(entry.code);
  }
  // The field types are single bytes, so sizeof gives their number.
  list[at++] = sizeof kSupportedFieldTypes;
  for (uint8_t type : kSupportedFieldTypes) list[at++] = type;
  return list;
}

}  // namespace

// Sets the error alone; result and resultText stay as the call context already had them.
void stepNotSupported(CallContext& call) {
  call.error = kNotSupported;
}

// The extern declarations in the header give these constants external linkage; a constexpr
// variable would otherwise be local to this file. They are computed while compiling, so no
// start-up order matters to code that reads them.
constexpr OperationTable kOperationTable = buildTable();
// operationRow returns a reference to this row for codes out of range. Its step is the default
// stepNotSupported, so such a row can be called like the others.
constexpr OperationRow kNoOperationRow{};
constexpr std::array<uint8_t, kSupportListBytes> kSupportLists = buildSupportLists();

// Searches the rows as written, so the sets found here lack the derived texts and fullSteps bits:
// COPY has 0x1012 here and 0x1C12 in kOperationTable. Any code may be asked for, negative ones
// included, and the answer points into the constant rows, so the caller must not free it.
const OperationEntry* operationEntry(int32_t code) {
  for (const OperationEntry& entry : kEntries) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

namespace {
// Has to be evaluated after kOperationTable is defined, because it reads the finished rows with
// their derived bits.
constexpr std::array<uint8_t, kMaxOperationCode + 1> fullStepsByCode() {
  std::array<uint8_t, kMaxOperationCode + 1> bytes{};
  for (size_t code = 0; code < bytes.size(); ++code) {
    // fullSteps is 0x800, which does not fit in a byte; storing the masked value itself would
    // leave 0 for every code, hence the 1 or 0.
    bytes[code] = (kOperationTable[code].sets & op_set::fullSteps) ? 1 : 0;
  }
  return bytes;
}
// No element is null, as rows without a written step keep the default one.
constexpr std::array<OperationStep, kMaxOperationCode + 1> stepByCode() {
  std::array<OperationStep, kMaxOperationCode + 1> steps{};
  for (size_t code = 0; code < steps.size(); ++code) steps[code] = kOperationTable[code].step;
  return steps;
}
}  // namespace

// Neither this array nor kStepByCode checks its index as operationRow does, so a code must be
// known to lie within 0 to kMaxOperationCode before it is used here.
constexpr std::array<uint8_t, kMaxOperationCode + 1> kFullStepsByCode = fullStepsByCode();
constexpr std::array<OperationStep, kMaxOperationCode + 1> kStepByCode = stepByCode();
