// The host's window services: the registry of window resources, loading a window with its
// bindings, the event loop, and the edits of the window model that front ends make.
#include "host/ui/window.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "host/ui/front_end.h"
#include "host/ui/window_model.h"

namespace host {

namespace {

// Guards the vector behind registry(); findResource and registerWindowResource hold it for their
// whole scan. The vector is a function-local static, built on first use, so a library may register
// windows from its own static initializers.
std::mutex registryLock;
std::vector<const WindowResource*>& registry() {
  static std::vector<const WindowResource*> resources;
  return resources;
}

// Null matches nothing, not even another null, so a resource with a null name is never found or
// replaced.
bool sameText(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

const WindowResource* findResource(const char* resourceName, const char* windowName) {
  std::lock_guard<std::mutex> guard(registryLock);
  for (const WindowResource* resource : registry()) {
    if (sameText(resource->resourceName, resourceName) &&
        sameText(resource->windowName, windowName)) {
      return resource;
    }
  }
  return nullptr;
}

// These are the types loadInteger and storeInteger handle; bindControl admits no others for check
// boxes, option groups and number entries.
bool isInteger(uint8_t type) {
  return type == data_type::byte || type == data_type::shortInt || type == data_type::ulong;
}

// Widens the field to 64 bits by its own signedness: two 0xFF bytes read as -1 from a shortInt,
// four read as 4294967295 from a ulong. The wider fields go through memcpy because a field's
// offset in the record need not be aligned.
int64_t loadInteger(const ControlState& control) {
  switch (control.type) {
    case data_type::byte:
      return *reinterpret_cast<const uint8_t*>(control.address);
    case data_type::shortInt: {
      int16_t value;
      std::memcpy(&value, control.address, sizeof value);
      return value;
    }
    case data_type::ulong: {
      uint32_t value;
      std::memcpy(&value, control.address, sizeof value);
      return value;
    }
  }
  return 0;
}

// Stores the low bits that the field holds, as the field's type keeps them.
void storeInteger(const ControlState& control, int64_t number) {
  // For example, 300 stored in a byte field becomes 44 (300 - 256).
  switch (control.type) {
    case data_type::byte:
      *reinterpret_cast<uint8_t*>(control.address) = static_cast<uint8_t>(number);
      break;
    case data_type::shortInt: {
      const auto value = static_cast<int16_t>(number);
      std::memcpy(control.address, &value, sizeof value);
      break;
    }
    case data_type::ulong: {
      const auto value = static_cast<uint32_t>(number);
      std::memcpy(control.address, &value, sizeof value);
      break;
    }
  }
}

// Null and text that doesn't start with a number both count as 0.
int64_t valueNumber(const char* text) {
  return text == nullptr ? 0 : std::atoll(text);
}

// Binds one control; answers false when the resource asks for something the field cannot do.
bool bindControl(ControlState& control, void* record, const TypeDescription* type) {
  const ControlResource& resource = *control.resource;
  // The picture is parsed before the unbound return below because an entry without a field still
  // has its typed text checked against it.
  if (resource.kind == ControlKind::entry) {
    control.picture = parsePicture(resource.picture);
    if (control.picture.kind == EditPicture::Kind::invalid) return false;
  }
  // A control of any kind may go without a field. The edits and queries of QorWindow test address
  // for null before they touch the record.
  if (resource.field == nullptr) return true;
  const TypedField* field = findTypedField(type, resource.field);
  if (field == nullptr || record == nullptr) return false;
  control.address = static_cast<char*>(record) + field->offset;
  control.type = field->type;
  control.size = field->size;
  switch (resource.kind) {
    case ControlKind::checkBox:
    case ControlKind::optionGroup:
      return isInteger(field->type);
    case ControlKind::entry:
      if (control.picture.kind == EditPicture::Kind::number) return isInteger(field->type);
      // Refusing an empty field also keeps size - 1 below from wrapping around.
      if (field->type != data_type::cstring || field->size == 0) return false;
      // A text entry takes no more than its field keeps: a character typed past that would
      // be shown but never stored.
      if (control.picture.length > field->size - 1) control.picture.length = field->size - 1;
      // A 20-byte field cuts a 30-character picture to 19. A 1-byte field has room for the
      // terminator alone, so its length drops to 0 and the binding fails.
      return control.picture.length > 0;
    default:
      return false;  // prompts, radio buttons and buttons hold no field of their own
  }
}

// Runs once every control has its resource, since a radio button may stand before its group in the
// table. An owner of 0 finds no group and fails too.
bool radioOwnersExist(const QorWindow& window) {
  for (const ControlState& control : window.controls) {
    if (control.resource->kind != ControlKind::radioButton) continue;
    const int32_t group = window.indexOfNumber(control.resource->owner);
    if (group < 0 || window.controls[group].resource->kind != ControlKind::optionGroup) {
      return false;
    }
  }
  return true;
}

}  // namespace

int32_t registerWindowResource(const WindowResource* resource) {
  if (resource == nullptr) return 0;
  std::lock_guard<std::mutex> guard(registryLock);
  for (const WindowResource*& known : registry()) {
    if (sameText(known->resourceName, resource->resourceName) &&
        sameText(known->windowName, resource->windowName)) {
      // Windows already loaded keep pointing at the replaced resource and its controls, so it must
      // outlive them.
      known = resource;
      return 0;
    }
  }
  try {
    registry().push_back(resource);
  } catch (const std::bad_alloc&) {
    return 8;
  }
  return 0;
}

// A single "&" is dropped and "&&" becomes one: "&Save && E&xit" gives "Save & Exit".
std::string plainText(const char* text) {
  std::string plain;
  if (text == nullptr) return plain;
  for (const char* c = text; *c != 0; ++c) {
    if (*c == '&') {
      if (c[1] != '&') continue;
      ++c;
    }
    plain += *c;
  }
  return plain;
}

// Skips "&&" pairs and answers the first marked letter in upper case: "Save && E&xit" gives 'X'. A
// lone "&" at the end gives 0, the same as no mnemonic.
char mnemonicOf(const char* text) {
  if (text == nullptr) return 0;
  for (const char* c = text; *c != 0; ++c) {
    if (*c != '&') continue;
    if (c[1] == '&') {
      ++c;
      continue;
    }
    const char letter = c[1];
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
  }
  return 0;
}

}  // namespace host

using host::ControlKind;
using host::ControlState;

int32_t QorWindow::indexOfNumber(uint16_t number) const {
  // Prompts and radio buttons share number 0, so it can't identify a control.
  if (number == 0) return -1;
  for (size_t i = 0; i < controls.size(); ++i) {
    if (controls[i].resource->number == number) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t QorWindow::indexOfRadio(uint16_t group, const std::string& text) const {
  for (size_t i = 0; i < controls.size(); ++i) {
    const host::ControlResource& control = *controls[i].resource;
    if (control.kind == ControlKind::radioButton && control.owner == group &&
        host::plainText(control.text) == text) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Any field value other than the checked one reads as unchecked: with value "1", a field holding 2
// is unchecked, whatever offValue is.
bool QorWindow::isChecked(size_t index) const {
  const ControlState& control = controls[index];
  if (control.address == nullptr) return false;
  return host::loadInteger(control) == host::valueNumber(control.resource->value);
}

void QorWindow::setChecked(size_t index, bool checked) {
  const ControlState& control = controls[index];
  if (control.address == nullptr) return;
  host::storeInteger(
      control, host::valueNumber(checked ? control.resource->value : control.resource->offValue));
}

// The choice lives only in the group's field, so choosing one button unchooses its siblings
// without touching them.
bool QorWindow::isChosen(size_t index) const {
  const int32_t group = indexOfNumber(controls[index].resource->owner);
  if (group < 0 || controls[group].address == nullptr) return false;
  return host::loadInteger(controls[group]) == host::valueNumber(controls[index].resource->value);
}

void QorWindow::choose(size_t radioIndex) {
  const int32_t group = indexOfNumber(controls[radioIndex].resource->owner);
  if (group < 0 || controls[group].address == nullptr) return;
  host::storeInteger(controls[group], host::valueNumber(controls[radioIndex].resource->value));
}

bool QorWindow::setEntryText(size_t index, const std::string& text) {
  ControlState& control = controls[index];
  if (control.resource->kind != ControlKind::entry) return false;
  // A text shorter than the current one skips the picture, so the user can always delete, even
  // from a loaded value that doesn't fit it. Text of equal or greater length must fit.
  if (text.size() >= control.text.size() && !host::pictureAccepts(control.picture, text)) {
    return false;
  }
  control.text = text;
  if (control.address == nullptr) return true;
  if (control.picture.kind == host::EditPicture::Kind::number) {
    host::storeInteger(control, host::entryNumber(text));
  } else {
    // Leaves a byte for the terminator; bindControl has made sure that size is at least 1.
    const size_t length = text.size() < control.size - 1 ? text.size() : control.size - 1;
    std::memcpy(control.address, text.data(), length);
    control.address[length] = 0;
  }
  return true;
}

bool QorWindow::typeInto(size_t index, char c) {
  return setEntryText(index, controls[index].text + c);
}

// Copies the record into the entries' text without checking pictures. Check boxes and option
// groups need no such step, as they read their field each time.
void QorWindow::loadEntries() {
  for (ControlState& control : controls) {
    if (control.resource->kind != ControlKind::entry || control.address == nullptr) continue;
    if (control.picture.kind == host::EditPicture::Kind::number) {
      control.text = std::to_string(host::loadInteger(control));
    } else {
      // strnlen stops at the field's end when the record holds no terminator.
      control.text.assign(control.address, strnlen(control.address, control.size));
    }
  }
}

std::string QorWindow::valueText(size_t index) const {
  const ControlState& control = controls[index];
  switch (control.resource->kind) {
    case ControlKind::checkBox:
      return isChecked(index) ? "checked" : "unchecked";
    case ControlKind::entry:
      return control.text;
    // Answers the label of the first chosen button, or empty text when the field's value matches
    // none.
    case ControlKind::optionGroup:
      for (size_t i = 0; i < controls.size(); ++i) {
        if (controls[i].resource->kind == ControlKind::radioButton &&
            controls[i].resource->owner == control.resource->number && isChosen(i)) {
          return host::plainText(controls[i].resource->text);
        }
      }
      return "";
    default:
      return "";
  }
}

// The window keeps pointers into both the record and the resource, so both must outlive it. Each
// failure after the allocation deletes the half-built window.
QorWindow* Qor$pwopen(const char* resourceName, const char* windowName, void* record,
                      const TypeDescription* type) {
  const host::WindowResource* resource = host::findResource(resourceName, windowName);
  if (resource == nullptr) return nullptr;
  auto* window = new (std::nothrow) QorWindow;
  if (window == nullptr) return nullptr;
  try {
    window->resource = resource;
    window->controls.resize(resource->controlCount);
    for (uint32_t i = 0; i < resource->controlCount; ++i) {
      window->controls[i].resource = &resource->controls[i];
      if (!host::bindControl(window->controls[i], record, type)) {
        delete window;
        return nullptr;
      }
    }
  } catch (const std::bad_alloc&) {
    delete window;
    return nullptr;
  }
  if (!host::radioOwnersExist(*window)) {
    delete window;
    return nullptr;
  }
  return window;
}

int32_t Qor$OPENwindow(QorWindow* window) {
  if (window == nullptr || window->shown) return 0;
  // Entries are filled before the front end sees the window. Later changes the program makes to
  // the record don't reach their text until the window is opened again.
  window->loadEntries();
  window->shown = true;
  window->closing = false;
  host::currentFrontEnd().windowOpened(*window);
  return 0;
}

// Must precede Qor$EVENT, which otherwise answers none at once. Opening a window doesn't reset
// ended, so a window reopened after closing needs this call again.
void Qor$StartEventLoop(QorWindow* window) {
  if (window == nullptr) return;
  window->looping = true;
  window->ended = false;
}

int32_t Qor$EVENT(QorWindow* window) {
  if (window == nullptr || !window->shown || !window->looping || window->ended) {
    return window_event::none;
  }
  window->accepted = 0;
  // Closing takes two calls: the one that answers closeWindow leaves the window shown so that the
  // program can react, and the next one, here, takes it down.
  if (window->closing) {
    host::currentFrontEnd().windowClosed(*window);
    // Keeps Qor$freewindow from reporting the close to the front end a second time.
    window->shown = false;
    window->ended = true;
    return window_event::none;
  }
  const int32_t event = host::currentFrontEnd().nextEvent(*window);
  if (event == window_event::closeWindow) window->closing = true;
  return event;
}

int32_t Qor$ACCEPTED(QorWindow* window) {
  return window == nullptr ? 0 : window->accepted;
}

// Leaves the window shown; Qor$freewindow takes it down.
void Qor$EndEventLoop(QorWindow* window) {
  if (window == nullptr) return;
  window->ended = true;
  window->looping = false;
}

void Qor$freewindow(QorWindow* window) {
  if (window == nullptr) return;
  if (window->shown) host::currentFrontEnd().windowClosed(*window);
  delete window;
}
