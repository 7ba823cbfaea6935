// The state of a loaded window inside the host: its controls with their bindings, the entries'
// texts, and the edits the front ends make on the user's behalf (each edit writes the bound
// field at once). Internal to the host runtime: front ends and the window services use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/edit_picture.h"
#include "host/ui/window.h"

namespace host {

struct ControlState {
  const ControlResource* resource = nullptr;
  char* address = nullptr;  // the bound field, or null
  uint8_t type = 0;         // data_type of the bound field
  uint32_t size = 0;        // bytes of the bound field
  EditPicture picture;      // entries
  std::string text;         // entries: what the entry shows
};

// A control's text without the "&" marks ("&&" stands for one "&").
std::string plainText(const char* text);
// The mnemonic letter of a control's text (upper case), or 0.
char mnemonicOf(const char* text);

}  // namespace host

struct QorWindow {
  const host::WindowResource* resource = nullptr;
  std::vector<host::ControlState> controls;  // in resource order
  bool shown = false;
  bool looping = false;
  bool ended = false;
  bool closing = false;
  int32_t accepted = 0;

  // The index of the control with that number, or -1.
  int32_t indexOfNumber(uint16_t number) const;
  // The index of the radio button of a group (by the group's number) whose plain text is
  // `text`, or -1.
  int32_t indexOfRadio(uint16_t group, const std::string& text) const;

  bool isChecked(size_t index) const;
  void setChecked(size_t index, bool checked);
  // Whether the radio button at index is the chosen one of its group.
  bool isChosen(size_t index) const;
  void choose(size_t radioIndex);
  // Replaces an entry's text when the picture accepts the new one (a shorter text is always
  // taken, so a person can delete what does not fit); answers whether it changed.
  bool setEntryText(size_t index, const std::string& text);
  // Types one character at the end of an entry's text, within its picture.
  bool typeInto(size_t index, char c);

  // Reloads the entries' texts from their fields (when the window is shown).
  void loadEntries();
  // What a control shows, for recordings: check boxes "checked"/"unchecked", entries their
  // text, option groups the chosen radio button's plain text ("" when none).
  std::string valueText(size_t index) const;
};
