// The host's dictionary description and its builder classes: plain in-memory entries that a
// driver fills and the environment (here: tests and the script runner) reads back.
#include "host/dictionary/dictionary.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Holds what a driver declares about a file and renders it as text. Entries come into being on
// demand through Query, are filled by their Set methods and are read back through Count and at,
// which describe uses to list fields, then memos, then keys with their components. The description
// owns its collections and lives by a reference count. Whole-file errors take a separate path:
// _DFSeterror overwrites a per-thread report that the host functions copy out or reset.
std::string textOf(const char* text) {
  return text != nullptr ? text : "";
}

// A quoted form of a text for the listing (bytes outside printable ASCII as \xHH).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so a byte such as 0xE9 compares above 0x7e and prints as \xE9; as a negative char it
  // would be sign-extended when formatted.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7e) {
      // Room for the backslash, the x, two hex digits and the NUL.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

thread_local host::DictionaryError lastError;

}  // namespace

template <class Entry>
DFObjects<Entry>::DFObjects() = default;
template <class Entry>
DFObjects<Entry>::~DFObjects() = default;

// Fills the gap up to n with default entries, so Query(4) on an empty collection makes five.
// Growing a deque at its end leaves existing elements in place, which keeps earlier returned
// pointers valid. If memory runs out midway, the entries already added stay and Count includes
// them.
template <class Entry>
Entry* DFObjects<Entry>::Query(uint32_t n) {
  try {
    while (entries_.size() <= n) entries_.emplace_back();
    return &entries_[n];
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

template <class Entry>
uint32_t DFObjects<Entry>::Count() const {
  return static_cast<uint32_t>(entries_.size());
}

template <class Entry>
const Entry& DFObjects<Entry>::at(uint32_t n) const {
  // The checked access throws std::out_of_range for a missing entry and, unlike Query, never
  // creates one.
  return entries_.at(n);
}

// The member definitions are visible only in this source, so a further entry kind needs its own
// instantiation here.
template class DFObjects<DFField>;
template class DFObjects<DFMemoBlob>;
template class DFObjects<DFComponent>;
template class DFObjects<DFKey>;

void DFField::Set(const char* label_, const char* name_, uint8_t type_) {
  isSet = true;
  label = textOf(label_);
  name = textOf(name_);
  type = type_;
}

void DFField::SetOver(uint32_t target) {
  isOver = true;
  overTarget = target;
}

void DFField::SetDim(uint32_t count) {
  elementCount = count;
}
void DFField::SetSize(uint32_t size_) {
  size = size_;
}

void DFField::SetPicture(const char* picture_, uint32_t length) {
  // The length decides how much is read, so the picture needs no terminating NUL and exactly
  // length bytes must be readable.
  picture = picture_ != nullptr ? std::string(picture_, length) : std::string();
}

void DFField::SetFields(uint32_t count) {
  memberCount = count;
}

void DFMemoBlob::Set(const char* label_, const char* name_, bool blob_, uint32_t size_,
                     bool binary_) {
  isSet = true;
  label = textOf(label_);
  name = textOf(name_);
  blob = blob_;
  size = size_;
  binary = binary_;
}

void DFComponent::Set(uint32_t fieldNumber_, bool directionFlag_) {
  isSet = true;
  fieldNumber = fieldNumber_;
  directionFlag = directionFlag_;
}

void DFKey::Set(const char* label_, const char* name_, const uint8_t* keyState) {
  isSet = true;
  label = textOf(label_);
  name = textOf(name_);
  if (keyState != nullptr) {
    // Always reads kStateSize bytes, so a non-null record must be at least that long.
    std::memcpy(state, keyState, kStateSize);
  } else {
    std::memset(state, 0, kStateSize);
  }
}

DictionaryDescription::DictionaryDescription() : references_(1) {}
DictionaryDescription::~DictionaryDescription() = default;

int32_t DictionaryDescription::Link() {
  // fetch_add yields the count before the addition, hence the + 1 to answer the new one.
  return references_.fetch_add(1) + 1;
}

int32_t DictionaryDescription::Release() {
  // The result is kept in a local because the object may be gone by the return, and because only
  // the thread whose own decrement reaches zero may delete.
  int32_t left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

std::string DictionaryDescription::describe() const {
  std::string out;
  char line[160];
  for (uint32_t i = 0; i < fields_.Count(); ++i) {
    const DFField& f = fields_.at(i);
    // Entries are stored from 0 but listed from 1, matching the 1-based field numbers that
    // components carry.
    std::snprintf(line, sizeof line, "field %u %s label %s type 0x%02X size %u", i + 1,
                  quoted(f.name).c_str(), quoted(f.label).c_str(), f.type, f.size);
    out += line;
    if (f.elementCount != 0) out += " dim " + std::to_string(f.elementCount);
    // Tested by the flag rather than the number, since 0 is a valid target.
    if (f.isOver) out += " over " + std::to_string(f.overTarget);
    if (f.memberCount != 0) out += " members " + std::to_string(f.memberCount);
    if (!f.picture.empty()) out += " picture " + quoted(f.picture);
    out += '\n';
  }
  for (uint32_t i = 0; i < memos_.Count(); ++i) {
    const DFMemoBlob& m = memos_.at(i);
    std::snprintf(line, sizeof line, "memo %u %s label %s %s size %u%s\n", i + 1,
                  quoted(m.name).c_str(), quoted(m.label).c_str(), m.blob ? "blob" : "memo", m.size,
                  m.binary ? " binary" : "");
    out += line;
  }
  for (uint32_t i = 0; i < keys_.Count(); ++i) {
    const DFKey& k = keys_.at(i);
    std::snprintf(line, sizeof line, "key %u %s label %s flags 0x%02X\n", i + 1,
                  quoted(k.name).c_str(), quoted(k.label).c_str(), k.state[0]);
    out += line;
    for (uint32_t c = 0; c < k.Components().Count(); ++c) {
      const DFComponent& component = k.Components().at(c);
      std::snprintf(line, sizeof line, "  component %u field %u%s\n", c + 1, component.fieldNumber,
                    component.directionFlag ? " direction0" : "");
      out += line;
    }
  }
  return out;
}

extern "C" int32_t _DFSeterror(int32_t level, int32_t error, const char* text, const char* second) {
  lastError.reported = true;
  lastError.level = level;
  lastError.error = error;
  lastError.text = textOf(text);
  lastError.second = textOf(second);
  // Handing the code back lets a caller report and return in one statement.
  return error;
}

namespace host {

DictionaryError lastDictionaryError() {
  return lastError;
}
void clearDictionaryError() {
  lastError = DictionaryError{};
}

}  // namespace host
