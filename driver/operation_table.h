// The operation table: one row per operation code the driver knows, with the host's name for
// the code, its bits (the dispatcher's sets, the support list, reading a record) and its
// step. The dispatcher reads the sets and the step from here; a code without a step answers
// 80 in one place (stepNotSupported, every row's step until a code is given its own).
//
// To give a code its step: declare the step (void(CallContext&)) in the header of its own
// folder (props/ for commands, properties and snapshots), include that header in
// driver/operation_table.cpp and name it in the code's row there. A step runs only after the
// dispatcher's common steps, with call.block set (CLOSE and RELEASE excepted); it may set
// call.error, call.result and call.resultText (which must stay valid until the call ends and
// must not point into A or B, released before the dispatcher pushes its copy), and may replace
// call.block when it releases or replaces the control block.
#pragma once

#include <array>
#include <cstdint>

#include "driver/call_context.h"

using OperationStep = void (*)(CallContext& call);

// Bits of OperationRow::sets.
namespace op_set {
constexpr uint16_t key = 0x001;          // KEY_OPS: first slot is a KeyObject
constexpr uint16_t stringA = 0x002;      // STRING_A_OPS
constexpr uint16_t stringB = 0x004;      // STRING_B_OPS
constexpr uint16_t sequence = 0x008;     // SEQUENCE_OPS
constexpr uint16_t nameRefresh = 0x010;  // NAME_REFRESH_OPS
constexpr uint16_t textResult = 0x020;   // TEXT_RESULT_OPS
constexpr uint16_t trueOnError = 0x040;  // TRUE_ON_ERROR_OPS
// Not sets of their own: the codes the dispatcher's last step handles on their own, one bit
// each so that the test is one of the row's bits rather than a bit and a code.
constexpr uint16_t fileNameEnd = 0x080;  // FILENAME: the declared name on failure
constexpr uint16_t createEnd = 0x100;    // CREATE: a failure marks the block for disposal
constexpr uint16_t releaseEnd = 0x200;   // RELEASE: the block is released at the end
// Every row that takes or gives texts (stringA, textResult, fileNameEnd): every other row
// passes the last step's text handling with this one test.
constexpr uint16_t texts = 0x400;
// Every row whose calls need more of the dispatcher's steps than the usual call's (a key,
// texts, a name refresh, an answer on error or an end step of its own), and the rows whose step
// replaces or drops the block.
constexpr uint16_t fullSteps = 0x800;
// Facts about the operation the dispatcher does not use: the registration record's support
// list names it; it reads a record into the record buffer (the script runner shows it).
constexpr uint16_t listed = 0x1000;
constexpr uint16_t readsRecord = 0x2000;
}  // namespace op_set

// The step of a code the driver does not carry out: error 80.
void stepNotSupported(CallContext& call);

struct OperationRow {
  uint16_t sets = 0;
  OperationStep step = stepNotSupported;
};

// A row as written in driver/operation_table.cpp: the code, the host's name for it (the
// trace's and the script runner's; null for a code the host does not name), its step and its
// bits.
struct OperationEntry {
  int32_t code;
  const char* name;
  OperationStep step;
  uint16_t sets;
};

// The written row of a code, or null for a code without one.
const OperationEntry* operationEntry(int32_t code);

constexpr int32_t kMaxOperationCode = 127;

// The registration record's support lists, made from the rows: a count byte and the listed
// codes, then a count byte and the field types the driver supports (string and group).
constexpr uint8_t kListedOperations = 38;
constexpr uint8_t kSupportedFieldTypes[] = {field_type::string, field_type::group};
constexpr size_t kSupportListBytes = 1 + kListedOperations + 1 + sizeof kSupportedFieldTypes;
extern const std::array<uint8_t, kSupportListBytes> kSupportLists;

using OperationTable = std::array<OperationRow, kMaxOperationCode + 1>;
extern const OperationTable kOperationTable;
extern const OperationRow kNoOperationRow;
// The rows' fullSteps bit, one byte per code (made from kOperationTable at compile time), so
// that the usual call tests it with one load of a byte, not of a row.
extern const std::array<uint8_t, kMaxOperationCode + 1> kFullStepsByCode;
// The rows' steps by code (made the same way), so that the usual call finds a step with one
// scaled load.
extern const std::array<OperationStep, kMaxOperationCode + 1> kStepByCode;

// The row of a code; codes outside 0..kMaxOperationCode get an empty row.
inline const OperationRow& operationRow(int32_t code) {
  if (code < 0 || code > kMaxOperationCode) return kNoOperationRow;
  return kOperationTable[code];
}
