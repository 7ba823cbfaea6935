// Names of the operation codes, for the trace log and the script runner.
#include "host/operations.h"

#include <cstdio>

namespace {

// Turns an operation code into printable text by scanning a constant table, so a new name needs
// one more row and no new logic. A code without a row falls through to text built from its number
// in a buffer belonging to the calling thread. Either way the caller gets a pointer it must not
// free.
struct OperationName {
  int32_t code;
  const char* name;
};

// Codes are unique here, so row order does not matter to the lookup. Names do repeat: SET_PROPERTY
// and SET_PROPERTY_2 both give SETPROP, so a name cannot be mapped back to one code. NOP_74 has no
// row and comes out as OP74.
constexpr OperationName kNames[] = {
    {op::ADD, "ADD"},
    {op::APPEND, "APPEND"},
    {op::CLOSE, "CLOSE"},
    {op::COPY, "COPY"},
    {op::CREATE, "CREATE"},
    {op::EMPTY, "EMPTY"},
    {op::EOF_, "EOF"},
    {op::GET, "GET"},
    {op::STREAM, "STREAM"},
    {op::WATCH, "WATCH"},
    {op::LOCK, "LOCK"},
    {op::LOCK_TIMED, "LOCK(seconds)"},
    {op::HOLD, "HOLD"},
    {op::FILENAME, "NAME"},
    {op::NEXT, "NEXT"},
    {op::OPEN, "OPEN"},
    {op::POINTER, "POINTER"},
    {op::FLUSH, "FLUSH"},
    {op::PUT, "PUT"},
    {op::PREVIOUS, "PREVIOUS"},
    {op::HOLD_TIMED, "HOLD(seconds)"},
    {op::REMOVE, "REMOVE"},
    {op::RENAME, "RENAME"},
    {op::SET, "SET"},
    {op::SET_FILE_KEY, "SET(file,key)"},
    {op::SET_POINTER, "SET(pointer)"},
    {op::SET_KEY, "SET(key)"},
    {op::SET_KEY_KEY, "SET(key,key)"},
    {op::SET_KEY_POINTER, "SET(key,pointer)"},
    {op::SET_KEY_KEY_POINTER, "SET(key,key,pointer)"},
    {op::SHARE, "SHARE"},
    {op::PREVIOUS_KEY, "PREVIOUS(key)"},
    {op::UNLOCK, "UNLOCK"},
    {op::ADD_LENGTH, "ADD(length)"},
    {op::BYTES, "BYTES"},
    {op::GET_LENGTH, "GET(length)"},
    {op::PUT_POINTER, "PUT(pointer)"},
    {op::PUT_POINTER_LENGTH, "PUT(pointer,length)"},
    {op::APPEND_LENGTH, "APPEND(length)"},
    {op::SEND, "SEND"},
    {op::POSITION, "POSITION"},
    {op::POSITION_KEY, "POSITION(key)"},
    {op::RESET, "RESET"},
    {op::RESET_KEY, "RESET(key)"},
    {op::REGET, "REGET"},
    {op::SET_PROPERTY, "SETPROP"},
    {op::GET_PROPERTY, "PROP"},
    {op::KEYNUMBER, "KEYNUMBER"},
    {op::CLEAR, "CLEAR"},
    {op::SET_KEY_PROPERTY, "SETPROP(key)"},
    {op::GET_KEY_PROPERTY, "PROP(key)"},
    {op::ENTRYADDRESS, "ENTRYADDRESS"},
    {op::SNAPSHOT, "SNAPSHOT"},
    {op::RESTORE, "RESTORE"},
    {op::FREESNAPSHOT, "FREESNAPSHOT"},
    {op::RELEASE, "RELEASE"},
    {op::PROBE, "PROBE"},
    {op::SET_PROPERTY_2, "SETPROP"},
    {op::GET_PROPERTY_COMBINED, "PROP(combined)"},
    {op::SET_KEY_PROPERTY_2, "SETPROP(key)"},
    {op::GET_KEY_PROPERTY_COMBINED, "PROP(key,combined)"},
};

}  // namespace

const char* Qor$OperationName(int32_t code) {
  for (const OperationName& entry : kNames) {
    if (entry.code == code) return entry.name;
  }
  // The next unnamed code on the same thread overwrites this text. The longest case,
  // OP-2147483648, takes 13 characters and the NUL, so 16 bytes suffice.
  thread_local char unnamed[16];
  std::snprintf(unnamed, sizeof unnamed, "OP%d", static_cast<int>(code));
  return unnamed;
}
