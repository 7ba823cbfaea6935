// The table of operation statements: each row maps a keyword and its operand forms to the
// host's file statement for it, so every statement is exactly one host file statement.
#include "tools/qorrun/operation_statements.h"

#include <cstring>

#include "host/file_statements.h"
#include "host/operations.h"
#include "host/string_stack.h"

namespace qorrun {

namespace {

// Texts go on the host's string stack as owned copies: the driver pops them during the
// call, and a driver that leaves one behind must not leave a dangling address.
void pushText(const std::string& text) {
  // The length goes along explicitly, so a text with zero bytes inside is pushed whole.
  Qor$PushString(text.data(), static_cast<int32_t>(text.size()));
  // This call names no text, so it has to follow the push directly: it makes the entry just pushed
  // an owned copy.
  Qor$StackHeap();
}

// Raw calls get spare zero slots, so a code that reads more slots than given reads zeros.
constexpr size_t kSpareSlots = 8;

// The slot array is always at least kSpareSlots long, so even a statement without operands, such
// as keynumber, hands over a valid array of zeros. The array lives only until the call returns.
OperationCall call(HostFile* file, int32_t code, const Arguments& a, size_t first = 0) {
  std::vector<Slot> slots(a.count() + kSpareSlots, 0);
  for (size_t i = first; i < a.count(); ++i) slots[i - first] = a.slot(i);
  return {Qor$FILE_CALL(file, code, slots.data()), code};
}

// A property number operand arrives as its text (decimal for a number operand).
const char* propertyNumber(const Arguments& a) {
  // The pointer reaches into the caller's Arguments, not into a temporary, so it is good for as
  // long as those operands live.
  return a.text(0).c_str();
}

// The run functions index their operands without checking, so the count must already fit the row's
// shape. They capture nothing, which lets them be stored as plain function pointers. A row that
// offers several forms must pair each host statement with its own code, because pushesText and
// readsRecord decide by the code returned.
constexpr OperationStatement kStatements[] = {
    {"open", "n?", "open F [MODE]", 0,
     [](HostFile* f, const Arguments& a) {
       // The default depends on the operand count, not its value, so "open F 0" sends mode 0 and
       // only "open F" sends 0x22.
       return OperationCall{Qor$FILE_OPEN(f, a.count() ? a.i32(0) : 0x22), op::OPEN};
     }},
    {"share", "n?", "share F [MODE]", 0,
     [](HostFile* f, const Arguments& a) {
       return OperationCall{Qor$FILE_SHARE(f, a.count() ? a.i32(0) : 0x42), op::SHARE};
     }},
    {"close", "", "close F", 0,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_CLOSE(f), op::CLOSE};
     }},
    {"release", "", "release F", 0,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_RELEASE(f), op::RELEASE};
     }},
    {"create", "", "create F", 0,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_CREATE(f), op::CREATE};
     }},
    {"remove", "", "remove F", 0,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_REMOVE(f), op::REMOVE};
     }},
    {"empty", "", "empty F", 0,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_EMPTY(f), op::EMPTY};
     }},
    {"copy", "s", "copy F \"TARGET\"", 0,
     [](HostFile* f, const Arguments& a) {
       // The target is passed as a C string, so it ends at its first zero byte.
       return OperationCall{Qor$FILE_COPY(f, a.text(0).c_str()), op::COPY};
     }},
    {"rename", "s", "rename F \"TARGET\"", 0,
     [](HostFile* f, const Arguments& a) {
       return OperationCall{Qor$FILE_RENAME(f, a.text(0).c_str()), op::RENAME};
     }},
    {"set", "n?", "set F [POINTER]", 0,
     [](HostFile* f, const Arguments& a) {
       // "set F 0" is the pointer form with pointer 0, while "set F" is the plain form; they
       // return different codes.
       return a.count() ? OperationCall{Qor$FILE_SETfl(f, a.u32(0)), op::SET_POINTER}
                        : OperationCall{Qor$FILE_SETf(f), op::SET};
     }},
    {"reset", "p", "reset F POSTEXT", 0,
     [](HostFile* f, const Arguments& a) {
       // The host statement has no parameter for the position text and takes it from the string
       // stack, so the push must come first.
       pushText(a.text(0));
       return OperationCall{Qor$FILE_RESETf(f), op::RESET};
     }},
    {"next", "", "next F", shows::record,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_NEXT(f), op::NEXT};
     }},
    {"previous", "", "previous F", shows::record,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_PREV(f), op::PREVIOUS};
     }},
    {"get", "nn?", "get F POINTER [LEN]", shows::record,
     [](HostFile* f, const Arguments& a) {
       // "get F 120 40" sends pointer 120 and length 40 under GET_LENGTH; "get F 120" sends the
       // pointer alone under GET.
       return a.count() == 2 ? OperationCall{Qor$FILE_GETfll(f, a.u32(0), a.u32(1)), op::GET_LENGTH}
                             : OperationCall{Qor$FILE_GETfl(f, a.u32(0)), op::GET};
     }},
    {"reget", "p", "reget F POSTEXT", shows::record,
     [](HostFile* f, const Arguments& a) {
       pushText(a.text(0));
       return OperationCall{Qor$FILE_REGETf(f), op::REGET};
     }},
    {"add", "n?", "add F [LEN]", 0,
     [](HostFile* f, const Arguments& a) {
       return a.count() ? OperationCall{Qor$FILE_ADDl(f, a.u32(0)), op::ADD_LENGTH}
                        : OperationCall{Qor$FILE_ADD(f), op::ADD};
     }},
    {"append", "n?", "append F [LEN]", 0,
     [](HostFile* f, const Arguments& a) {
       return a.count() ? OperationCall{Qor$FILE_APPENDl(f, a.u32(0)), op::APPEND_LENGTH}
                        : OperationCall{Qor$FILE_APPEND(f), op::APPEND};
     }},
    {"put", "n?n?", "put F [POINTER [LEN]]", 0,
     [](HostFile* f, const Arguments& a) {
       switch (a.count()) {
         case 0:
           return OperationCall{Qor$FILE_PUT(f), op::PUT};
         case 1:
           return OperationCall{Qor$FILE_PUTp(f, a.u32(0)), op::PUT_POINTER};
         // The shape "n?n?" allows at most two operands, so this case means pointer and length:
         // "put F 120 40" sends both.
         default:
           return OperationCall{Qor$FILE_PUTpl(f, a.u32(0), a.u32(1)), op::PUT_POINTER_LENGTH};
       }
     }},
    {"pointer", "", "pointer F", shows::result,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_POINTER(f), op::POINTER};
     }},
    {"position", "", "position F", 0,
     [](HostFile* f, const Arguments&) {
       // The answer is a text left on the string stack, not the numeric result, which is why the
       // row shows nothing itself and POSITION is listed in kTextCodes.
       return OperationCall{Qor$FILE_POSITIONf(f), op::POSITION};
     }},
    {"bytes", "", "bytes F", shows::result,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_BYTES(f), op::BYTES};
     }},
    {"eof", "", "eof F", shows::result,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_EOF(f), op::EOF_};
     }},
    {"lock", "n?", "lock F [SECONDS]", 0,
     [](HostFile* f, const Arguments& a) {
       // "lock F 0" is still the timed form, with a time of 0 seconds.
       return a.count() ? OperationCall{Qor$FILE_LOCKfi(f, a.i32(0)), op::LOCK_TIMED}
                        : OperationCall{Qor$FILE_LOCKf(f), op::LOCK};
     }},
    {"unlock", "", "unlock F", 0,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_UNLOCK(f), op::UNLOCK};
     }},
    {"flush", "", "flush F", 0,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_FLUSH(f), op::FLUSH};
     }},
    {"filename", "", "filename F", 0,
     [](HostFile* f, const Arguments&) {
       return OperationCall{Qor$FILE_NAME(f), op::FILENAME};
     }},
    // The host has no statement of its own for KEYNUMBER.
    {"keynumber", "", "keynumber F", shows::result,
     [](HostFile* f, const Arguments& a) { return call(f, op::KEYNUMBER, a); }},
    {"send", "s", "send F \"COMMAND\"", 0,
     [](HostFile* f, const Arguments& a) {
       return OperationCall{Qor$FILE_SEND(f, a.text(0).c_str()), op::SEND};
     }},
    {"prop", "kn?", "prop F NUMBER [INDEX]", 0,
     [](HostFile* f, const Arguments& a) {
       // A left out index is sent as 0, the same as writing 0.
       return OperationCall{Qor$FILE_GETPROP(f, propertyNumber(a), a.count() > 1 ? a.i32(1) : 0),
                            op::GET_PROPERTY};
     }},
    // The combined view has no host statement: the number text goes on the stack, the index
    // in the first slot.
    {"propc", "kn?", "propc F NUMBER [INDEX]", 0,
     [](HostFile* f, const Arguments& a) {
       Arguments slots;
       // A default Value has number 0, so a missing index becomes slot 0 = 0. For "propc F 12 3"
       // the stack gets "12" and slot 0 gets 3; the property number takes up no slot.
       slots.values.push_back(a.count() > 1 ? a.values[1] : Value{});
       pushText(a.text(0));
       return call(f, op::GET_PROPERTY_COMBINED, slots);
     }},
    {"setprop", "kn?s", "setprop F NUMBER [INDEX] \"VALUE\"", 0,
     [](HostFile* f, const Arguments& a) {
       // The value is the last operand whether or not an index is given: operand 1 of two, or
       // operand 2 of three.
       const std::string& value = a.text(a.count() - 1);
       // The value travels with its length, so zero bytes in it survive, unlike in the property
       // number, which is a C string.
       return OperationCall{Qor$FILE_SETPROP(f, propertyNumber(a), a.count() == 3 ? a.i32(1) : 0,
                                             value.data(), static_cast<int32_t>(value.size())),
                            op::SET_PROPERTY};
     }},
    {"snapshot", "n?", "snapshot F [FLAG] as S", shows::result,
     [](HostFile* f, const Arguments& a) { return call(f, op::SNAPSHOT, a); }},
    {"restore", "nn?", "restore F $S [KEEP]", 0,
     [](HostFile* f, const Arguments& a) { return call(f, op::RESTORE, a); }},
    {"freesnapshot", "n", "freesnapshot F $S", 0,
     [](HostFile* f, const Arguments& a) { return call(f, op::FREESNAPSHOT, a); }},
    {"clear", "n?", "clear F [FILL]", 0,
     [](HostFile* f, const Arguments& a) {
       return OperationCall{Qor$FILE_CLEARREC(f, a.count() ? a.i32(0) : 0), op::CLEAR};
     }},
};

// Codes whose call leaves one text on the host's string stack.
constexpr int32_t kTextCodes[] = {op::FILENAME,
                                  op::SEND,
                                  op::POSITION,
                                  op::POSITION_KEY,
                                  op::GET_PROPERTY,
                                  79,
                                  op::GET_KEY_PROPERTY,
                                  96,
                                  op::GET_PROPERTY_COMBINED,
                                  op::GET_KEY_PROPERTY_COMBINED};

}  // namespace

// The match is exact, case included. The row returned belongs to the static table, so callers may
// keep the pointer but must not free it.
const OperationStatement* findOperationStatement(std::string_view keyword) {
  for (const OperationStatement& row : kStatements) {
    if (keyword == row.keyword) return &row;
  }
  return nullptr;
}

std::vector<const OperationStatement*> operationStatements() {
  std::vector<const OperationStatement*> rows;
  for (const OperationStatement& row : kStatements) rows.push_back(&row);
  return rows;
}

// The list must agree with what the driver does: a missing code would leave its text on the stack,
// and an extra one would pop an entry that belongs to something else. RESET and REGET are not in
// it, because their text is input that the driver itself pops.
bool pushesText(int32_t code) {
  for (int32_t text : kTextCodes) {
    if (text == code) return true;
  }
  return false;
}

// These are the codes returned by the rows marked shows::record, both forms of get included.
bool readsRecord(int32_t code) {
  return code == op::GET || code == op::GET_LENGTH || code == op::NEXT || code == op::PREVIOUS ||
         code == op::REGET;
}

size_t allOperands(const char* shape) {
  size_t count = 0;
  for (const char* c = shape; *c; ++c) count += *c != '?';
  return count;
}

size_t requiredOperands(const char* shape) {
  size_t count = 0;
  // Looking at c[1] stays inside the string, since *c is not the terminator. A letter counts
  // unless '?' follows, so "kn?s" gives 2, where allOperands gives 3.
  for (const char* c = shape; *c; ++c) count += *c != '?' && c[1] != '?';
  return count;
}

char shapeLetter(const char* shape, size_t count, size_t i) {
  // Operands beyond the required ones fill the optional letters. The count must be at least
  // requiredOperands(shape), or this unsigned subtraction wraps round. For "kn?s" with 2 operands
  // it is 0, so operand 1 is 's'; with 3 it is 1, so operand 1 is 'n' and operand 2 is 's'.
  size_t optionalTaken = count - requiredOperands(shape);
  size_t index = 0;
  for (const char* c = shape; *c; ++c) {
    if (*c == '?') continue;
    if (c[1] == '?') {
      // An optional letter that got no operand is passed over without advancing index, so the
      // letters after it move up.
      if (optionalTaken == 0) continue;
      --optionalTaken;
    }
    if (index++ == i) return *c;
  }
  // Reached when i is beyond the letters in use, as for any i with an empty shape.
  return '\0';
}

}  // namespace qorrun
