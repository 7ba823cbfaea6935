// The driver string editor: defines, Parse with its messages, Rebuild, and the quoting of
// text values.
#include "design/tokenizer.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "host/ui/message_box.h"

// Keeps a queue of token records, each tying a switch name to a variable of the caller's, and
// moves values between a driver string and those variables. After Init the defines fill the queue;
// Parse sorts it and then loops over NextName, Lookup, NextValue and AssignValue, while Rebuild
// walks the same records in the other direction. The scanning methods share source, position and
// work, and work holds the name only until NextValue overwrites it with the value. Records are
// seen through the queue's one buffer, so a token pointer shows whichever record was fetched last.
const TypedField kTokenRecordFields[] = {
    {"NAME", data_type::cstring, offsetof(TokenRecord, NAME), sizeof(TokenRecord::NAME)},
    {"SVALUE", data_type::reference, offsetof(TokenRecord, SVALUE), sizeof(int16_t*)},
    {"ULVALUE", data_type::reference, offsetof(TokenRecord, ULVALUE), sizeof(uint32_t*)},
    {"CVALUE", data_type::reference, offsetof(TokenRecord, CVALUE), sizeof(TextReference)},
    {"STRVALUE", data_type::reference, offsetof(TokenRecord, STRVALUE), sizeof(TextReference)},
    {"BVALUE", data_type::reference, offsetof(TokenRecord, BVALUE), sizeof(uint8_t*)},
    {"CVAL2", data_type::reference, offsetof(TokenRecord, CVAL2), sizeof(TextReference)},
    {"SVAL2", data_type::reference, offsetof(TokenRecord, SVAL2), sizeof(int16_t*)},
    {"DEFAULTVALUE", data_type::cstring, offsetof(TokenRecord, DEFAULTVALUE),
     sizeof(TokenRecord::DEFAULTVALUE)},
    {"EMPTYVALUE", data_type::shortInt, offsetof(TokenRecord, EMPTYVALUE), sizeof(int16_t)},
    {"TRUEVALUE", data_type::cstring, offsetof(TokenRecord, TRUEVALUE),
     sizeof(TokenRecord::TRUEVALUE)},
    {"FALSEVALUE", data_type::cstring, offsetof(TokenRecord, FALSEVALUE),
     sizeof(TokenRecord::FALSEVALUE)},
    {"DTYPE", data_type::ushortInt, offsetof(TokenRecord, DTYPE), sizeof(uint16_t)},
    {"DOUBLEVAL", data_type::longInt, offsetof(TokenRecord, DOUBLEVAL), sizeof(int32_t)},
};

// The field count is computed from the table, so a new row is counted by itself. Parse sorts by
// the text "NAME", which has to match the name in the first row.
const TypeDescription kTokenRecordType = {"TOKENREC", sizeof(TokenRecord), kTokenRecordFields,
                                          sizeof kTokenRecordFields / sizeof kTokenRecordFields[0]};

namespace {

// These texts must stay arrays, not pointers: Parse and AssignValue add up their sizeof to
// dimension the message buffers.
constexpr char kPoorlyFormed[] = "Poorly formed driver string.  ";
constexpr char kNotASwitch[] = " is not a valid switch";
constexpr char kNoValue[] = " has no value";
constexpr char kIncorrectValue[] = " has an incorrect value of ";
constexpr char kValueIgnored[] = ".  Value ignored";

constexpr char kApostrophe = '\'';

// Line ends are not blanks here, so one inside a name becomes part of the name, although
// textNumber does skip them before a number.
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Copies text into a fixed field of `size` bytes, cut to size - 1 characters.
void copyCut(char* field, uint32_t size, const char* text) {
  if (size == 0) return;
  size_t length = std::strlen(text);
  if (length > size - 1) length = size - 1;
  std::memcpy(field, text, length);
  field[length] = 0;
}

// Changes ASCII letters only. Stored names and looked-up names both pass through here, which is
// what makes the comparison in Lookup ignore case.
void upperCase(char* text) {
  for (char* c = text; *c != 0; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
}

// The number a value text stands for (see the header): modulo 2^64, so that any length of
// digits is read without overflow and its low bits are exact.
uint64_t textNumber(const char* text) {
  const char* c = text;
  while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
  bool negative = false;
  if (*c == '-' || *c == '+') negative = *c++ == '-';
  uint64_t value = 0;
  for (; *c >= '0' && *c <= '9'; ++c) value = value * 10 + static_cast<uint64_t>(*c - '0');
  // Two's complement negation in unsigned arithmetic: "-5" gives 2^64 - 5, whose low 16 bits are
  // 65531, which is -5 again as an int16_t.
  return negative ? ~value + 1 : value;
}

void show(const char* text) {
  Qor$MessageBox(text, "", message_button::ok, message_button::ok);
}

// Appends text to a buffer holding `length` characters, never beyond limit - 1 characters;
// answers the new length. The buffer stays terminated.
uint32_t appendCut(char* buffer, uint32_t length, uint32_t limit, const char* text) {
  if (limit == 0) return 0;
  size_t add = std::strlen(text);
  // Needs length <= limit - 1 on entry, or the unsigned subtraction would wrap; passing each
  // answer on as the next length keeps that true. With limit 10 and length 7, "ABCDE" is cut to
  // "AB" and the answer is 9, after which further calls add nothing.
  if (add > limit - 1 - length) add = limit - 1 - length;
  std::memcpy(buffer + length, text, add);
  length += static_cast<uint32_t>(add);
  buffer[length] = 0;
  return length;
}

}  // namespace

int32_t DrvStrTokenizer::Init() {
  TOKENQ = Qor$NEWqueue(&kTokenRecordType);
  MARKER = '/';
  return TOKENQ == nullptr ? kNoMemory : 0;
}

void DrvStrTokenizer::Kill() {
  Qor$FREEqueue(TOKENQ);
  // With the pointer null, the defines answer kNoMemory, Parse returns at once and Rebuild leaves
  // an empty string.
  TOKENQ = nullptr;
}

namespace {

// The steps every define shares: the record buffer cleared and filled by `fill`, then NAME
// and DEFAULTVALUE, then the record appended.
template <typename Fill>
int32_t define(QorQueue* queue, const char* name, const char* defaultText, Fill fill) {
  if (queue == nullptr) return kNoMemory;
  // The buffer still holds the record handled last; without clearing, its references would show up
  // in the fields that this kind of switch does not set.
  Qor$CLEARqueueBuffer(queue);
  auto* token = static_cast<TokenRecord*>(Qor$QueueBuffer(queue));
  fill(token);
  size_t length = std::strlen(name);
  while (length > 0 && name[length - 1] == ' ') --length;
  if (length > sizeof token->NAME - 1) length = sizeof token->NAME - 1;
  std::memcpy(token->NAME, name, length);
  token->NAME[length] = 0;
  upperCase(token->NAME);
  copyCut(token->DEFAULTVALUE, sizeof token->DEFAULTVALUE, defaultText);
  // The new record goes to the queue without regard to NAME order, so Parse has to sort before
  // Lookup may stop early.
  return Qor$ADDqueue(queue);
}

}  // namespace

int32_t DrvStrTokenizer::DefineULONGSwitch(const char* name, uint32_t defaultValue,
                                           uint32_t* field) {
  char text[16];
  // Defaults are kept as text for every kind of switch, and IsDefault turns them back into
  // numbers. The largest value, 4294967295, takes 10 digits and so fits both this buffer and
  // DEFAULTVALUE.
  std::snprintf(text, sizeof text, "%u", defaultValue);
  return define(TOKENQ, name, text, [&](TokenRecord* token) {
    token->DTYPE = data_type::ulong;
    token->ULVALUE = field;
    *field = defaultValue;
  });
}

int32_t DrvStrTokenizer::DefineSHORTSwitch(const char* name, int16_t defaultValue, int16_t* field) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", defaultValue);
  return define(TOKENQ, name, text, [&](TokenRecord* token) {
    token->DTYPE = data_type::shortInt;
    token->SVALUE = field;
    *field = defaultValue;
  });
}

int32_t DrvStrTokenizer::DefineCSTRINGSwitch(const char* name, char* field, uint32_t size) {
  return define(TOKENQ, name, "", [&](TokenRecord* token) {
    token->DTYPE = data_type::cstring;
    // The size travels with the address because it is the only bound that AssignValue, IsDefault
    // and AppendValue have for the caller's field.
    token->CVALUE = {field, size};
    if (size > 0) field[0] = 0;
  });
}

int32_t DrvStrTokenizer::DefineONOFFSwitch(const char* name, const char* trueWord,
                                           const char* falseWord, uint8_t defaultValue,
                                           uint8_t* field) {
  char text[8];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(defaultValue));
  return define(TOKENQ, name, text, [&](TokenRecord* token) {
    token->DTYPE = data_type::byte;
    token->BVALUE = field;
    // AssignValue compares these words with an upper-cased value, so they must be given in upper
    // case and within 5 characters to match what the user types.
    copyCut(token->TRUEVALUE, sizeof token->TRUEVALUE, trueWord);
    copyCut(token->FALSEVALUE, sizeof token->FALSEVALUE, falseWord);
    *field = defaultValue;
  });
}

int32_t DrvStrTokenizer::DefineTriStateSwitch(const char* name, const char* trueWord,
                                              const char* falseWord, uint8_t* field) {
  // AssignValue stores only 0 or 1, so 3 lasts until a driver string sets the switch, and Rebuild
  // leaves the switch out as long as it is 3.
  return DefineONOFFSwitch(name, trueWord, falseWord, 3, field);
}

char DrvStrTokenizer::current() const {
  // 0 stands for the end in both cases, a terminator or the size limit, so the scanning loops need
  // just one test and do not move past it.
  return position < sourceSize ? source[position] : 0;
}

void DrvStrTokenizer::skipBlanks() {
  while (isBlank(current())) ++position;
}

// Reads one name into work and leaves position at its value. A true answer means that at least one
// character was consumed, which is what guarantees that the loop in Parse ends.
bool DrvStrTokenizer::NextName() {
  skipBlanks();
  if (current() == 0) return false;
  if (current() == MARKER) ++position;
  uint32_t length = 0;
  for (;;) {
    const char c = current();
    if (c == 0 || c == MARKER) break;
    if (c == '=') {
      ++position;
      break;
    }
    // A blank ends the name, but an equals sign may still follow: "/A = 5" and "/A=5" both leave
    // the name "A" and a value that reads "5".
    if (isBlank(c)) {
      ++position;
      skipBlanks();
      if (current() == '=') ++position;
      break;
    }
    // Characters beyond the work area are dropped while position still moves on, so the rest of a
    // long name is not taken for a value.
    if (length < kWorkSize - 1) work[length++] = c;
    ++position;
  }
  work[length] = 0;
  return true;
}

// Answers false only at the end of the string. When the next marker follows directly, the value is
// empty and the answer is true.
bool DrvStrTokenizer::NextValue() {
  skipBlanks();
  if (current() == 0) return false;
  uint32_t length = 0;
  // Blanks do not end a value, only the marker or the end does: "/A=one two /B=3" gives "one two"
  // for A, once the space before the marker is trimmed.
  for (char c = current(); c != 0 && c != MARKER; c = current()) {
    if (length < kWorkSize - 1) work[length++] = c;
    ++position;
  }
  while (length > 0 && work[length - 1] == ' ') --length;
  work[length] = 0;
  return true;
}

uint32_t DrvStrTokenizer::Lookup(const char* name) {
  char upper[kWorkSize];
  copyCut(upper, sizeof upper, name);
  upperCase(upper);
  const uint32_t count = Qor$RECORDSqueue(TOKENQ);
  // The loop compares through this one pointer, as each fetch puts the next record into the same
  // buffer.
  const auto* token = static_cast<const TokenRecord*>(Qor$QueueBuffer(TOKENQ));
  for (uint32_t i = 1; i <= count; ++i) {
    Qor$GETqueue(TOKENQ, i);
    const int order = std::strcmp(upper, token->NAME);
    // With duplicate names the first in queue order is found, so a later one is never assigned by
    // Parse.
    if (order == 0) return i;
    if (order < 0 && sorted) return 0;  // every later NAME sorts after it too
  }
  return 0;
}

void DrvStrTokenizer::AssignValue(TokenRecord* token, const char* value) {
  switch (token->DTYPE) {
    case data_type::byte: {
      char upper[kWorkSize];
      copyCut(upper, sizeof upper, value);
      upperCase(upper);
      if (std::strcmp(upper, token->TRUEVALUE) == 0) {
        *token->BVALUE = 1;
      } else if (std::strcmp(upper, token->FALSEVALUE) == 0) {
        *token->BVALUE = 0;
      } else {
        // Room for the longest name, the longest value that work can hold and both fixed texts.
        // The bound field keeps its value when neither word matches.
        char
            message[sizeof token->NAME + sizeof kIncorrectValue + kWorkSize + sizeof kValueIgnored];
        std::snprintf(message, sizeof message, "%s%s%s%s", token->NAME, kIncorrectValue, value,
                      kValueIgnored);
        show(message);
      }
      break;
    }
    // Going through uint16_t keeps the low 16 bits before the sign is applied: 70000 gives 4464
    // and 40000 gives -25536.
    case data_type::shortInt:
      *token->SVALUE = static_cast<int16_t>(static_cast<uint16_t>(textNumber(value)));
      break;
    case data_type::ulong:
      *token->ULVALUE = static_cast<uint32_t>(textNumber(value));
      break;
    case data_type::cstring:
      // Unquote answers in quoteWork, apart from work where value lies, and the text is copied out
      // before another call can reuse that area.
      copyCut(token->CVALUE.address, token->CVALUE.size, Unquote(value));
      break;
  }
}

// Fields of switches that the string does not name are left as they are, and a switch named twice
// ends with the later value. Sorting also changes the order in which Rebuild writes.
void DrvStrTokenizer::Parse(const char* buffer, uint32_t size) {
  if (TOKENQ == nullptr) return;
  // When memory for the sort is refused, the lookup reads every record instead of stopping.
  sorted = Qor$SORTqueue(TOKENQ, "NAME") == 0;
  source = buffer;
  sourceSize = buffer == nullptr ? 0 : size;
  position = 0;
  auto* token = static_cast<TokenRecord*>(Qor$QueueBuffer(TOKENQ));
  char message[sizeof kPoorlyFormed + kWorkSize + sizeof kNotASwitch];
  while (NextName()) {
    const uint32_t found = Lookup(work);
    if (found == 0) {
      std::snprintf(message, sizeof message, "%s%s%s", kPoorlyFormed, work, kNotASwitch);
      show(message);
      // Passes over the unknown switch's value too: in "/FOO=1 /BAR=2" reading resumes at "/BAR",
      // so the 1 is not taken for a name.
      skipBlanks();
      while (current() != 0 && current() != MARKER) ++position;
      continue;
    }
    Qor$GETqueue(TOKENQ, found);
    if (!NextValue()) {
      std::snprintf(message, sizeof message, "%s%s%s", kPoorlyFormed, token->NAME, kNoValue);
      show(message);
      // The string is used up at this point, so the next NextName answers false and the loop ends.
      continue;
    }
    AssignValue(token, work);
  }
  // The caller's buffer is not referred to after the call; with a size of 0, current answers 0.
  source = nullptr;
  sourceSize = 0;
}

bool DrvStrTokenizer::IsDefault(const TokenRecord* token) const {
  const uint64_t defaultNumber = textNumber(token->DEFAULTVALUE);
  switch (token->DTYPE) {
    case data_type::byte:
      return *token->BVALUE == static_cast<uint8_t>(defaultNumber);
    case data_type::shortInt:
      // Uses the same narrowing as AssignValue, so that a value given in the string and the same
      // default compare equal.
      return *token->SVALUE == static_cast<int16_t>(static_cast<uint16_t>(defaultNumber));
    case data_type::ulong:
      return *token->ULVALUE == static_cast<uint32_t>(defaultNumber);
    case data_type::cstring:
      // The bound keeps the comparison inside the caller's field even if it has no terminator.
      return std::strncmp(token->CVALUE.address, token->DEFAULTVALUE, token->CVALUE.size) == 0;
  }
  return true;  // a record of no known kind has nothing to write
}

uint32_t DrvStrTokenizer::AppendValue(const TokenRecord* token, char* text, uint32_t length,
                                      uint32_t limit) {
  // Enough for either number: at most 10 digits for ULONG, or a sign and 5 digits for SHORT.
  char number[16];
  switch (token->DTYPE) {
    case data_type::byte:
      // Every value other than 1 is written as the false word; a three-state switch still at 3
      // does not get here from Rebuild, since IsDefault holds it back.
      return appendCut(text, length, limit,
                       *token->BVALUE == 1 ? token->TRUEVALUE : token->FALSEVALUE);
    case data_type::shortInt:
      std::snprintf(number, sizeof number, "%d", *token->SVALUE);
      return appendCut(text, length, limit, number);
    case data_type::ulong:
      std::snprintf(number, sizeof number, "%u", *token->ULVALUE);
      return appendCut(text, length, limit, number);
    case data_type::cstring: {
      // Writers keep the field terminated within its size; read it bounded all the same.
      char field[kQuoteWorkSize];
      size_t used = strnlen(token->CVALUE.address, token->CVALUE.size);
      if (used > sizeof field - 1) used = sizeof field - 1;
      std::memcpy(field, token->CVALUE.address, used);
      field[used] = 0;
      return appendCut(text, length, limit, Quote(field));
    }
  }
  return length;
}

void DrvStrTokenizer::Rebuild(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = 0;
  if (TOKENQ == nullptr) return;
  const char marker[2] = {MARKER, 0};
  const auto* token = static_cast<const TokenRecord*>(Qor$QueueBuffer(TOKENQ));
  uint32_t length = 0;
  const uint32_t count = Qor$RECORDSqueue(TOKENQ);
  for (uint32_t i = 1; i <= count; ++i) {
    Qor$GETqueue(TOKENQ, i);
    // Leaving defaults out keeps the string short: a SHORT switch N with default 5 adds nothing at
    // 5 and adds "/N=7 " at 7. The closing space is trimmed by NextValue when the string is read
    // again.
    if (IsDefault(token)) continue;
    length = appendCut(buffer, length, size, marker);
    length = appendCut(buffer, length, size, token->NAME);
    length = appendCut(buffer, length, size, "=");
    length = AppendValue(token, buffer, length, size);
    length = appendCut(buffer, length, size, " ");
  }
}

const char* DrvStrTokenizer::Quote(const char* text) {
  // Only a space or an apostrophe calls for quoting; other text is answered as a plain copy.
  if (std::strpbrk(text, " '") == nullptr) {
    copyCut(quoteWork, sizeof quoteWork, text);
    return quoteWork;
  }
  constexpr uint32_t kLast = kQuoteWorkSize - 1;
  uint32_t length = 0;
  quoteWork[length++] = kApostrophe;
  // Stops at 2,046 characters, so the closing apostrophe and the terminator still fit into the
  // 2,048 bytes.
  for (const char* c = text; *c != 0 && length < kLast - 1; ++c) {
    if (*c == kApostrophe) {
      if (length + 2 > kLast - 1) break;  // never half a doubled apostrophe
      // Writes the extra apostrophe that Unquote drops again: it's becomes 'it''s'.
      quoteWork[length++] = kApostrophe;
    }
    quoteWork[length++] = *c;
  }
  quoteWork[length++] = kApostrophe;
  quoteWork[length] = 0;
  return quoteWork;
}

const char* DrvStrTokenizer::Unquote(const char* text) {
  const size_t size = std::strlen(text);
  // The length test comes first because a lone apostrophe would otherwise count as both the
  // opening and the closing one.
  if (size < 2 || text[0] != kApostrophe || text[size - 1] != kApostrophe) {
    copyCut(quoteWork, sizeof quoteWork, text);
    return quoteWork;
  }
  const size_t end = size - 1;  // the closing apostrophe; the inside is [1, end)
  uint32_t length = 0;
  for (size_t i = 1; i < end && length < kQuoteWorkSize - 1; ++i) {
    quoteWork[length++] = text[i];
    // The test against end keeps the closing apostrophe from being counted as the second half of a
    // pair.
    if (text[i] == kApostrophe && i + 1 < end) ++i;
  }
  quoteWork[length] = 0;
  return quoteWork;
}
