// The driver switches, one row each: the name, what its value is, where it starts, whether it
// outlives a CLOSE and OPEN, whether it decides where records end, and the builder window's
// control for it. The engine reads, answers and resets the switches from these rows, the
// builder defines its switches and controls from them and the script runner asks the ones
// that end records. Adding a switch is one row here and its effect in engine/switches.cpp.
// Data only (no code of the engine), so that every folder above the engine may read it.
#pragma once

#include <cstdint>
#include <cstring>

namespace engine {

enum class Switch : uint8_t { fileBuffers, quickScan, endOfRecord, ctrlZIsEof, clip, tab };

enum class SwitchKind : uint8_t {
  blocks,  // a count of 512-byte blocks; the reply is the buffer's size in bytes
  onOff,   // ON or OFF; the reply is the word
  marker,  // n,c1,...,cn; the reply is the marker's bytes
  number,  // a signed number; the reply is the number
};

struct SwitchRow {
  Switch which;
  const char* name;
  SwitchKind kind;
  // The value a bound control block starts with (onOff: 1 ON, 0 OFF). With setByOpen, each
  // open chooses the value from its mode, and `initial` is what the builder shows for "not
  // set" (0 buffers; 3, the option group's Default).
  int32_t initial;
  bool setByOpen;
  // Kept across CLOSE and OPEN; otherwise every open starts the switch from `initial` (or
  // from its mode, with setByOpen).
  bool keptAcrossOpen;
  // Decides where a record ends and what it holds: the runner's record map reads the file
  // with these switches as the declaration has them.
  bool shapesRecords;
  // The usual read (engine_flag::plainReads) carries the switch out. A switch it does not
  // know keeps every read on the general path while its value is not its initial one.
  bool usualReadKnows;
  // The builder window's control for the switch and the builder's field it is bound to.
  uint16_t builderControl;
  const char* builderField;
};

// Tested in this order, each name as a prefix of the text: CTRLZISEOF before CLIP, which
// shares its first letter.
inline constexpr SwitchRow kSwitches[] = {
    // which, name, kind, initial, setByOpen, keptAcrossOpen, shapesRecords, usualReadKnows,
    // builderControl, builderField
    {Switch::fileBuffers, "FILEBUFFERS", SwitchKind::blocks, 0, true, false, false, true, 3,
     "BUFFERS"},
    {Switch::quickScan, "QUICKSCAN", SwitchKind::onOff, 3, true, false, false, true, 6,
     "QUICKSCAN"},
    {Switch::endOfRecord, "ENDOFRECORD", SwitchKind::marker, 0, false, true, true, true, 5,
     "ENDOFRECORD"},
    {Switch::ctrlZIsEof, "CTRLZISEOF", SwitchKind::onOff, 1, false, true, true, true, 1,
     "CTRLZISEOF"},
    {Switch::clip, "CLIP", SwitchKind::onOff, 1, false, false, false, true, 2, "CLIP"},
    {Switch::tab, "TAB", SwitchKind::number, 8, false, false, true, true, 4, "TAB"},
};
inline constexpr size_t kSwitchCount = sizeof kSwitches / sizeof kSwitches[0];

constexpr const SwitchRow& switchRow(Switch which) {
  return kSwitches[static_cast<size_t>(which)];
}

constexpr bool rowsInSwitchOrder() {
  for (size_t i = 0; i < kSwitchCount; ++i) {
    if (static_cast<size_t>(kSwitches[i].which) != i) return false;
  }
  return true;
}
static_assert(rowsInSwitchOrder(), "kSwitches holds the row of each Switch at its number");

// The row of the switch an upper-cased text begins with, or null.
inline const SwitchRow* findSwitch(const char* text) {
  for (const SwitchRow& row : kSwitches) {
    if (std::strncmp(text, row.name, std::strlen(row.name)) == 0) return &row;
  }
  return nullptr;
}

}  // namespace engine
