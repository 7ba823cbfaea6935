// The script statements that run one driver operation each: their keywords, operand shapes
// and the host file statement each form calls. One table (operation_statements.cpp) holds
// them; the parser checks operands against a row's shape and the runner calls its run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

namespace qorrun {

// A value of the script: a number (unsigned bits; negative numbers in two's complement) or a
// byte text.
struct Value {
  bool isText = false;
  uint64_t number = 0;
  std::string text;
};

// The resolved operands of one statement, in script order.
struct Arguments {
  std::vector<Value> values;

  size_t count() const { return values.size(); }
  int32_t i32(size_t i) const { return static_cast<int32_t>(values[i].number); }
  uint32_t u32(size_t i) const { return static_cast<uint32_t>(values[i].number); }
  Slot slot(size_t i) const { return static_cast<Slot>(values[i].number); }
  const std::string& text(size_t i) const { return values[i].text; }
};

struct OperationCall {
  EntryResult result;
  int32_t code;        // the operation code the statement sent
  uint64_t slot0 = 0;  // its first operand (a snapshot handle for FREESNAPSHOT)
};

// What the readable output shows besides the error.
namespace shows {
constexpr uint8_t result = 0x01;  // the numeric result, also when it is 0
constexpr uint8_t record = 0x02;  // the record buffer
}  // namespace shows

struct OperationStatement {
  const char* keyword;
  // Operands after the file, one letter each: n number, s text, p position text (a text or
  // pos=N), k property number (a number, sent as its decimal text, or a text). A letter
  // followed by '?' is optional; optional operands are taken from left to right.
  const char* shape;
  const char* usage;  // for error messages
  uint8_t shows;
  // Runs the statement: any texts it sends are pushed here, just before the host statement.
  OperationCall (*run)(HostFile* file, const Arguments& arguments);
};

// The row for a keyword, or null.
const OperationStatement* findOperationStatement(std::string_view keyword);

// Every row, in table order (for help texts and spelling suggestions).
std::vector<const OperationStatement*> operationStatements();

// Whether the operation code leaves a text result on the host's string stack (one entry,
// whatever the error), which the runner pops after the statement.
bool pushesText(int32_t code);

// Whether the operation code reads a record into the buffer (GET, NEXT, PREVIOUS, REGET).
bool readsRecord(int32_t code);

// Bounds of a shape: required operands and all operands.
size_t requiredOperands(const char* shape);
size_t allOperands(const char* shape);
// The shape letter of the i-th of count operands (optional ones filled from the left).
char shapeLetter(const char* shape, size_t count, size_t i);

}  // namespace qorrun
