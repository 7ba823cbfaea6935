// The key and memo lists of a file declaration (file options key= and memo=): their syntax,
// and the host's descriptors built from them (Drv_KCB, Drv_MCB, and a Drv_FLD for each key
// component's field), which the host hands to the driver's control block when it activates.
//
//   key="LABEL[=NAME][/FLAGS]:[-]FIELD{,[-]FIELD}"   FLAGS: the key's flag byte (0x20 INDEX);
//                                                   '-' marks a descending component
//   memo="LABEL[=NAME][/FLAGS]:memo(SIZE)"          FLAGS: the entry's flags (0x02 binary)
//   memo="LABEL[=NAME][/FLAGS]:blob"
// FIELD is a label of the declaration's layout (the default layout's one field is Line).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "tools/qorrun/layout_syntax.h"

namespace qorrun {

struct KeySpec {
  std::string label;
  std::string name;
  uint8_t flags = 0;
  struct Component {
    std::string field;
    bool descending = false;
  };
  std::vector<Component> components;
};

struct MemoSpec {
  std::string label;
  std::string name;
  uint32_t flags = 0;
  bool blob = false;
  uint32_t size = 0;
};

bool parseKey(const std::string& text, KeySpec* key, std::string* error);
bool parseMemo(const std::string& text, MemoSpec* memo, std::string* error);

// The descriptors of one declaration. Owns every text, field and buffer they point at; it
// must outlive the HostFile it is attached to.
struct DeclarationLists {
  std::vector<Drv_KCB> keys;
  std::vector<std::vector<Drv_KeyComponent>> components;
  std::deque<Drv_FLD> fields;
  std::deque<std::string> texts;
  std::vector<Drv_MCB> memos;
  std::deque<std::string> memoBuffers;
};

// Builds the descriptors; answers false with a reason (an unknown field, too many entries).
bool buildDeclarationLists(const LayoutSpec& layout, const std::vector<KeySpec>& keys,
                           const std::vector<MemoSpec>& memos, DeclarationLists* lists,
                           std::string* error);

// Hangs the lists on the HostFile (hostKeys, hostMemos and their counts). With handles, also
// the host's own key objects (keyObjects, made with the host's memory service) and memo list
// (memoHandles): a declaration the driver refuses at binding.
void attachDeclarationLists(HostFile* file, DeclarationLists* lists, bool handles);

// Frees the key objects in the HostFile's keyObjects (whoever made them) and the array.
void freeKeyObjects(HostFile* file);

}  // namespace qorrun
