// Key and memo lists of a declaration: parsing and the host's descriptors.
#include "tools/qorrun/declaration_lists.h"

#include <cstring>

#include "host/os/memory.h"
#include "tools/qorrun/script_lexer.h"

namespace qorrun {

namespace {

// hostKeyCount and hostMemoCount are bytes.
constexpr size_t kMaxEntries = 255;

// Parses the key and memo texts of a file declaration and builds from them the linked records the
// host reads. Parsing checks only the syntax; field names are resolved later, when the build step
// searches the flattened layout. The records hold raw pointers into the lists object, so its
// containers are chosen and filled in an order that keeps those addresses fixed. Attaching then
// stores pointers to these records in the HostFile, and key objects made on request are released
// separately by freeKeyObjects.
bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// LABEL[=NAME][/FLAGS]: the head shared by keys and memos; answers the rest after ':'.
bool parseHead(const std::string& text, std::string* label, std::string* name, uint64_t* flags,
               std::string* rest, std::string* error) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *error = "':' is missing after the label";
    return false;
  }
  std::string head = text.substr(0, colon);
  *rest = text.substr(colon + 1);
  *flags = 0;
  // The flags are cut off before '=' is looked for, so in BYCITY=city_key/0x21 the name ends
  // before the slash.
  const size_t slash = head.find('/');
  if (slash != std::string::npos) {
    if (!parseNumber(head.substr(slash + 1), flags) || *flags > 0xffffffffu) {
      *error = "bad flags '" + head.substr(slash + 1) + "'";
      return false;
    }
    head.resize(slash);
  }
  // Without '=' the position is npos, substr takes the whole head as the label, and the name
  // becomes the same text.
  const size_t equals = head.find('=');
  *label = head.substr(0, equals);
  *name = equals == std::string::npos ? *label : head.substr(equals + 1);
  for (const std::string* word : {label, name}) {
    // Starting from the emptiness test refuses "K=:A", whose name is empty and would otherwise
    // pass the character loop.
    bool ok = !word->empty();
    for (char c : *word) ok = ok && isNameChar(c);
    if (!ok) {
      *error = "bad label or name '" + *word + "'";
      return false;
    }
  }
  return true;
}

char* keep(DeclarationLists* lists, const std::string& text) {
  // A deque does not move its elements when it grows at the end, so pointers handed out earlier
  // stay valid. In a vector, short strings stored inside the object would change address.
  lists->texts.push_back(text);
  return lists->texts.back().data();
}

// The layout's positions in order (position 1 first), as the host numbers them.
void flatten(const std::vector<LayoutItem>& items, std::vector<const LayoutItem*>* out) {
  // A group comes before its members, at every depth: NAME ADDR{CITY} ZIP gives NAME, ADDR, CITY,
  // ZIP.
  for (const LayoutItem& item : items) {
    out->push_back(&item);
    flatten(item.members, out);
  }
}

uint32_t memberCount(const LayoutItem& item) {
  uint32_t count = 0;
  // Members of nested groups count as well, not just the direct ones.
  for (const LayoutItem& member : item.members) count += 1 + memberCount(member);
  return count;
}

}  // namespace

bool parseKey(const std::string& text, KeySpec* key, std::string* error) {
  uint64_t flags = 0;
  std::string rest;
  if (!parseHead(text, &key->label, &key->name, &flags, &rest, error)) return false;
  // The shared head accepts 32 bits, which suits memos; a key stores one byte, and the cast below
  // would silently drop the rest.
  if (flags > 0xff) {
    *error = "key flags are one byte";
    return false;
  }
  key->flags = static_cast<uint8_t>(flags);
  size_t start = 0;
  // The <= gives an empty rest, or the place after a trailing comma, one more pass, which finds an
  // empty field and refuses it. For "A," the second pass starts at 2, the size. After a proper
  // last field start is size + 1 and the loop ends.
  while (start <= rest.size()) {
    size_t comma = rest.find(',', start);
    if (comma == std::string::npos) comma = rest.size();
    KeySpec::Component component;
    component.field = rest.substr(start, comma - start);
    if (!component.field.empty() && component.field[0] == '-') {
      component.descending = true;
      component.field.erase(0, 1);
    }
    if (component.field.empty()) {
      *error = "a key component names no field";
      return false;
    }
    key->components.push_back(component);
    start = comma + 1;
  }
  return true;
}

bool parseMemo(const std::string& text, MemoSpec* memo, std::string* error) {
  uint64_t flags = 0;
  std::string rest;
  if (!parseHead(text, &memo->label, &memo->name, &flags, &rest, error)) return false;
  memo->flags = static_cast<uint32_t>(flags);
  if (rest == "blob") {
    memo->blob = true;
    memo->flags |= 0x04;
    return true;
  }
  uint64_t size = 0;
  // Seven characters is the shortest form, memo(1). Testing the length first keeps back() and size
  // - 6 valid for short texts. In memo(100) the size is 9, so the three characters from index 5
  // are the number.
  if (rest.size() < 7 || rest.compare(0, 5, "memo(") != 0 || rest.back() != ')' ||
      !parseNumber(rest.substr(5, rest.size() - 6), &size) || size == 0 || size > (1u << 24)) {
    *error = "a memo is memo(SIZE) with SIZE from 1 to 16777216, or blob";
    return false;
  }
  memo->size = static_cast<uint32_t>(size);
  return true;
}

bool buildDeclarationLists(const LayoutSpec& layout, const std::vector<KeySpec>& keys,
                           const std::vector<MemoSpec>& memos, DeclarationLists* lists,
                           std::string* error) {
  // The counts are later stored in single bytes, where 256 would become 0.
  if (keys.size() > kMaxEntries || memos.size() > kMaxEntries) {
    *error = "a declaration has at most 255 keys and 255 memos";
    return false;
  }
  std::vector<const LayoutItem*> positions;
  flatten(layout.fields, &positions);
  // The key records get their final number here, before addresses of them are taken. The function
  // expects fresh lists, since components are appended to whatever each entry already holds.
  lists->keys.assign(keys.size(), Drv_KCB{});
  lists->components.resize(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    Drv_KCB& key = lists->keys[k];
    key.label = keep(lists, keys[k].label);
    key.name = keep(lists, keys[k].name);
    key.keyState[0] = keys[k].flags;
    for (const KeySpec::Component& component : keys[k].components) {
      // The search runs in position order, so with a repeated label the first field wins.
      size_t p = 0;
      while (p < positions.size() && positions[p]->label != component.field) ++p;
      if (p == positions.size()) {
        *error = "key " + keys[k].label + ": the layout has no field " + component.field;
        // The lists keep what was built so far, so after a false answer they are incomplete.
        return false;
      }
      const LayoutItem& item = *positions[p];
      Drv_FLD field{};
      field.type = item.type;
      field.offset = item.offset;
      field.label = keep(lists, item.label);
      field.name = keep(lists, item.externalName.empty() ? item.label : item.externalName);
      field.memberCount = memberCount(item);
      field.elementCount = item.elementCount();
      field.size = item.size();
      field.elementSize = item.elementSize;
      // The stored position is the 0-based index in the flattened order, groups included.
      field.position = static_cast<uint32_t>(p);
      lists->fields.push_back(field);
      // The component points at the element just added; fields is a deque so that later additions
      // leave this address valid.
      lists->components[k].push_back({&lists->fields.back(), component.descending ? -1 : 1});
    }
    // The pointer is taken only after the last component is in, because the vector may move its
    // storage while it grows.
    key.components = lists->components[k].data();
    key.componentCount = static_cast<uint32_t>(lists->components[k].size());
  }
  lists->memos.assign(memos.size(), Drv_MCB{});
  for (size_t m = 0; m < memos.size(); ++m) {
    Drv_MCB& memo = lists->memos[m];
    memo.label = keep(lists, memos[m].label);
    memo.name = keep(lists, memos[m].name);
    memo.memoFlags = memos[m].flags;
    // A blob has no buffer of its own here: its pointer stays null and its size 0.
    if (!memos[m].blob) {
      lists->memoBuffers.emplace_back(memos[m].size, ' ');
      memo.buffer = lists->memoBuffers.back().data();
      memo.size = memos[m].size;
    }
  }
  return true;
}

void attachDeclarationLists(HostFile* file, DeclarationLists* lists, bool handles) {
  // With an empty list the HostFile's pointer and count are left as they were.
  if (!lists->keys.empty()) {
    file->hostKeys = lists->keys.data();
    file->hostKeyCount = static_cast<uint8_t>(lists->keys.size());
  }
  if (!lists->memos.empty()) {
    file->hostMemos = lists->memos.data();
    file->hostMemoCount = static_cast<uint8_t>(lists->memos.size());
  }
  if (!handles) return;
  if (!lists->memos.empty()) file->memoHandles = lists->memos.data();
  if (lists->keys.empty()) return;
  auto** objects = static_cast<KeyObject**>(_calloc(lists->keys.size(), sizeof(KeyObject*)));
  // On this failure keyObjects is not touched, though the lists are already attached.
  if (objects == nullptr) return;
  for (size_t k = 0; k < lists->keys.size(); ++k) {
    auto* object = static_cast<KeyObject*>(_calloc(1, sizeof(KeyObject)));
    // The loop stops, but the array is still attached below with the objects made so far.
    if (object == nullptr) break;
    object->key = &lists->keys[k];
    object->file = file;
    objects[k] = object;
    // Key record and key object refer to each other, so both must stay in place while the file is
    // in use.
    lists->keys[k].keyObject = object;
  }
  file->keyObjects = objects;
}

void freeKeyObjects(HostFile* file) {
  if (file->keyObjects == nullptr) return;
  // The array carries no length of its own; hostKeyCount must still have the value set when the
  // lists were attached.
  for (uint32_t k = 0; k < file->hostKeyCount; ++k) _free(file->keyObjects[k]);
  _free(file->keyObjects);
  // Clearing the pointer makes a second call return at once instead of freeing twice.
  file->keyObjects = nullptr;
}

}  // namespace qorrun
