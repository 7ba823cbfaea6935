// The driver string editor behind the builder window: one token record per switch, each bound
// to a field of the caller's; Parse reads a driver string into those fields (telling the user
// of every problem in a message box and going on), Rebuild writes a fresh driver string that
// names only the switches whose value differs from its default. Design time only: one editor
// per window, used on the window's thread, no lock.
//
// Reading a driver string:
//  - A name or value is read into a work area of 255 bytes. A longer one is cut at 254
//    characters and the rest of it is passed over unread, so it cannot run into the next
//    switch; the cut text is what messages show and what is assigned.
//  - Numbers: leading blanks, an optional sign and the digits up to the first other character
//    (a value that does not start so is 0), taken modulo 2^32 for ULONG and 2^16 for SHORT
//    switches, so "-1" gives 4294967295 and 65540 gives 4.
//  - The string is read up to its terminator or `size` bytes, whichever comes first; positions
//    are counted in 32 bits, so a string of any length is read once, start to end.
#pragma once

#include <cstdint>

#include "host/os/typed_memory.h"
#include "host/ui/queue.h"

// A reference to a text field: its address and its size in bytes (terminator included).
struct TextReference {
  char* address;
  uint32_t size;
};

// One switch. The fields of other switch kinds stay cleared.
struct TokenRecord {
  char NAME[30];           // upper case, trailing spaces removed
  int16_t* SVALUE;         // SHORT switches
  uint32_t* ULVALUE;       // ULONG switches
  TextReference CVALUE;    // CSTRING switches
  TextReference STRVALUE;  // unused by this driver's switches
  uint8_t* BVALUE;         // BYTE (ON/OFF and three-state) switches
  TextReference CVAL2;     // unused
  int16_t* SVAL2;          // unused
  char DEFAULTVALUE[30];
  int16_t EMPTYVALUE;  // unused
  char TRUEVALUE[6];   // BYTE switches: the word for 1
  char FALSEVALUE[6];  // BYTE switches: the word for 0
  uint16_t DTYPE;      // data_type of the bound field
  int32_t DOUBLEVAL;   // unused, 0
};

// The class description of TokenRecord (TOKENQ is a queue of these, sorted on NAME).
extern const TypeDescription kTokenRecordType;

struct DrvStrTokenizer {
  static constexpr uint32_t kWorkSize = 255;
  static constexpr uint32_t kQuoteWorkSize = 2048;

  QorQueue* TOKENQ;
  char MARKER;

  // Creates an empty TOKENQ and sets MARKER to "/". Answers 0, or 8 when memory is refused.
  // The editor must be cleared before (it is allocated cleared).
  int32_t Init();
  // Frees TOKENQ; the bound fields are not touched. Safe to call after a failed Init.
  void Kill();

  // The define operations append one token record and set the bound field to the switch's
  // initial value. Each answers 0, or 8 when the record cannot be added (the field is set
  // all the same). Names are cut to 29 characters, words to 5.
  int32_t DefineULONGSwitch(const char* name, uint32_t defaultValue, uint32_t* field);
  int32_t DefineSHORTSwitch(const char* name, int16_t defaultValue, int16_t* field);
  int32_t DefineCSTRINGSwitch(const char* name, char* field, uint32_t size);
  int32_t DefineONOFFSwitch(const char* name, const char* trueWord, const char* falseWord,
                            uint8_t defaultValue, uint8_t* field);
  // A three-state switch: 3 (not set) is its initial value and default.
  int32_t DefineTriStateSwitch(const char* name, const char* trueWord, const char* falseWord,
                               uint8_t* field);

  // Reads the terminated text in buffer (at most size bytes) into the bound fields. Never
  // fails; every problem is shown in a message box and skipped. buffer may be null (nothing
  // to read).
  void Parse(const char* buffer, uint32_t size);
  // Replaces buffer's contents by the driver string of the current field values, writing at
  // most size bytes, terminator included (a size of 0 writes nothing).
  void Rebuild(char* buffer, uint32_t size);

  // The quoting of CSTRING values. Both answer a text in the editor's quote work area, valid
  // until the next Quote or Unquote; results are cut to 2,047 characters.
  const char* Quote(const char* text);
  // Drops enclosing apostrophes (a text of at least two characters that begins and ends with
  // one) and, between them, the character after each apostrophe: 'it''s' gives it's. The
  // closing apostrophe is never what an apostrophe drops, so 'ab'' gives ab'. A lone
  // apostrophe is not enclosed and is answered as it is.
  const char* Unquote(const char* text);

  // --- the parser's own state and work areas ---
  const char* source;
  uint32_t sourceSize;
  uint32_t position;  // 0-based index of the next character of source
  bool sorted;        // TOKENQ is in NAME order
  char work[kWorkSize];
  char quoteWork[kQuoteWorkSize];

  char current() const;
  void skipBlanks();
  bool NextName();
  bool NextValue();
  void AssignValue(TokenRecord* token, const char* value);
  bool IsDefault(const TokenRecord* token) const;
  // Appends the value text of the token to text (cut at limit - 1 characters with a
  // terminator); answers the new length.
  uint32_t AppendValue(const TokenRecord* token, char* text, uint32_t length, uint32_t limit);
  // Answers the 1-based queue position of the switch named (case-insensitively), or 0.
  uint32_t Lookup(const char* name);
};
