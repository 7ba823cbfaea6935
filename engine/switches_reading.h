// Reading switch texts as the driver reads them: numbers, ON/OFF words and the marker list
// (the names are the rows of engine/switch_table.h). Applying a switch (switches.cpp) reads
// through these; a tool that tells the user what the driver will ignore in a driver string or
// a switch command asks checkDriverString / checkSwitchCommand, which read through the same
// functions and change nothing. The driver itself never reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/switch_table.h"

namespace engine {

bool startsWith(const char* text, const char* prefix);

// atoi: leading blanks, an optional sign, digits up to the first other character. Saturates
// at the 32-bit limits instead of overflowing.
int32_t parseInteger(const char* text);

// Skips what cannot begin the number (everything up to a digit, or also a minus sign) and
// reads it. Answers false when the text ends first: the value is missing. *after points past
// the skipped characters (at the number).
bool readNumber(const char* text, bool minusStarts, int32_t* value, const char** after);

// ENDOFRECORD's n,c1,...,cn: the count n and where it stands. Answers false when the value
// has no number, or a count of 0 or less, or one larger than the value text itself (every
// byte needs its own comma and code, so it cannot have been meant): the marker stays.
bool readMarkerCount(const char* value, int32_t* count, const char** at);
// The count codes after `at`, each the number after the next comma, cut to a byte; codes
// missing at the end of the text stay as they are in `marker` (the driver clears it first).
void readMarkerCodes(const char* at, int32_t count, uint8_t* marker);

// Told, for each switch the driver will ignore or read otherwise than written, the switch's
// text (as written, a slash first in a driver string; not NUL-terminated) and what happens to
// it ("names no switch: the driver ignores it", "is read as /TAB=4").
using SwitchNote = void (*)(void* context, const char* text, size_t length, const char* what);

// Every switch of a driver string, as applyDriverString reads it at open.
void checkDriverString(const char* driverString, SwitchNote note, void* context);
// One switch command, as applySwitch reads it (a name alone asks for the value: not noted).
void checkSwitchCommand(const char* command, SwitchNote note, void* context);

}  // namespace engine
