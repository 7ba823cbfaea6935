// The dictionary import of a text file: the user picks the file in the open-file dialog, the
// control block gets the layout every text file has for this driver (one string field
// "Line" of 255 bytes), and the layout, memos and keys are written into the host's
// dictionary description. The file's contents are never read: a text file has no layout of
// its own to discover.
#include "design/import.h"

#include <cstring>

#include "base/error_codes.h"
#include "driver/block_services.h"
#include "host/dictionary/dictionary.h"
#include "host/os/memory.h"
#include "host/os/os_file.h"
#include "host/texts.h"
#include "platform/file_dialog.h"

namespace {

constexpr uint32_t kNameBufferSize = 260;
constexpr char kTitle[] = "Open ASCII File";
constexpr char kDefaultExtension[] = "TXT";
constexpr char kFilter[] = "Text Files (*.txt,*.doc)|*.TXT;*.DOC|All Files (*.*)|*.*";
constexpr char kAllFilesFilter[] = "All Files (*.*)|*.*";
constexpr char kLineFieldName[] = "Line";
constexpr uint32_t kLineFieldSize = 255;

constexpr uint32_t kDialogOptions = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST |
                                    OFN_FILEMUSTEXIST | OFN_SHAREAWARE | OFN_NOTESTFILECREATE;
constexpr uint32_t kLongNameOptions = OFN_EXPLORER | OFN_LONGNAMES;
static_assert(kDialogOptions == 0x1580c && kLongNameOptions == 0x280000);
// Platforms before major version 5 know only the shorter dialog record.
constexpr uint32_t kNewDialogVersion = 5;

// The largest record the dictionary accepts.
constexpr uint64_t kRecordLimit = 0x400000;

// The last path chosen in this process (all files, all threads), and whether there is one.
// Shared without a lock: the import is design-time code behind a modal dialog.
char lastSelection[kNameBufferSize + 1];
bool lastSelectionSet = false;

struct DialogError {
  uint32_t extended;
  int32_t code;
};

// How a failed dialog is answered; 0 is the user's cancel.
constexpr DialogError kDialogErrors[] = {
    {0, 37},
    {FNERR_BUFFERTOOSMALL, 8},
    {CDERR_MEMALLOCFAILURE, 8},
    {CDERR_INITIALIZATION, 8},
    {FNERR_SUBCLASSFAILURE, 8},
    {FNERR_INVALIDFILENAME, 45},
};
constexpr int32_t kOtherDialogError = 81;

int32_t dialogErrorCode(uint32_t extended) {
  for (const DialogError& e : kDialogErrors) {
    if (e.extended == extended) return e.code;
  }
  return kOtherDialogError;
}

// The folder the dialog opens in: the name buffer's text up to its last separator. The
// chosen paths of this platform separate folders with '/', so that counts as well as '\'.
void initialFolder(const FileSelectRequest& request, char* folder, uint32_t size) {
  size_t length = strnlen(request.nameBuffer, request.nameBufferSize);
  if (length > size - 1) length = size - 1;
  std::memcpy(folder, request.nameBuffer, length);
  folder[length] = '\0';
  char* separator = nullptr;
  for (char* c = folder; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/') separator = c;
  }
  if (separator != nullptr) *separator = '\0';
}

// The filter as the dialog takes it: every '|' a NUL, and a second NUL ending the list.
char* dialogFilter(const char* filter) {
  size_t length = std::strlen(filter);
  auto* copy = static_cast<char*>(_malloc(length + 2));
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < length; ++i) copy[i] = filter[i] == '|' ? '\0' : filter[i];
  copy[length] = '\0';
  copy[length + 1] = '\0';
  return copy;
}

// The name field shows the first entry's patterns ("*.TXT;*.DOC"), or nothing.
void initialNameField(const FileSelectRequest& request, const char* filter) {
  std::memset(request.nameBuffer, 0, request.nameBufferSize);
  const char* bar = std::strchr(filter, '|');
  if (bar == nullptr) return;
  const char* patterns = bar + 1;
  size_t length = std::strcspn(patterns, "|");
  if (length > request.nameBufferSize - 1) length = request.nameBufferSize - 1;
  std::memcpy(request.nameBuffer, patterns, length);
}

uint32_t elementSize(const Drv_FLD& f) {
  return f.elementCount > 1 ? f.size / f.elementCount : f.size;
}

// Takes the field at *j into the group being counted: a nested group brings its members.
void takeField(const Drv_FCB* block, uint32_t* j, uint32_t* count) {
  const Drv_FLD& f = block->fields[*j];
  if (f.type == field_type::group) {
    uint32_t members = CountGroupMembers(block, *j, elementSize(f));
    *count += members;
    *j += members;
  }
  *count += 1;
  *j += 1;
}

// The one-field layout of every imported text file.
int32_t replaceWithLineLayout(Drv_FCB* block) {
  auto* field = static_cast<Drv_FLD*>(_calloc(1, sizeof(Drv_FLD)));
  if (field == nullptr) return kNoMemory;
  field->name = _drv_MakeCSTRING(kLineFieldName, -1);
  if (field->name == nullptr) {
    _free(field);
    return kNoMemory;
  }
  field->type = field_type::string;
  field->size = kLineFieldSize;
  if (block->fields != nullptr) FreeFieldList(block->fields, block->fieldCount);
  block->fields = field;
  block->fieldCount = 1;
  return 0;
}

int32_t describeFields(Drv_FCB* block, DictionaryDescription* dictionary) {
  uint32_t expected = 0;
  uint64_t total = 0;
  uint32_t skip = 0;
  for (uint32_t i = 0; i < block->fieldCount; ++i) {
    Drv_FLD& f = block->fields[i];
    DFField* d = dictionary->Fields().Query(i);
    if (d == nullptr) return kNoMemory;
    d->Set(f.label, f.name, f.type);
    bool overlay = f.offset < expected;
    if (overlay) d->SetOver(FindOverTarget(block, i));
    uint32_t elements = 1;
    if (f.elementCount > 1) {
      d->SetDim(f.elementCount);
      elements = f.elementCount;
      f.size /= f.elementCount;  // from here on the element size
    }
    uint32_t item;
    bool group = false;
    switch (f.type) {
      case field_type::string:
      case field_type::cstring:
      case field_type::pstring:
        item = f.size;
        d->SetSize(item);
        if (f.picture != nullptr && f.picture[0] != '\0') {
          d->SetPicture(f.picture, static_cast<uint32_t>(std::strlen(f.picture)));
        }
        break;
      case field_type::group:
        group = true;
        item = f.size;
        d->SetSize(item);
        if (f.memberCount == 0) f.memberCount = CountGroupMembers(block, i, item);
        d->SetFields(f.memberCount);
        if (overlay) skip = f.memberCount + 1;
        break;
      default:
        item = Qor$TypeSize(f.type);
        break;
    }
    // The record's size is what its fields take: every element of an array, and a group's
    // bytes only through its members (counting the group as well would count them twice).
    if (!overlay && skip == 0 && !group) {
      uint64_t bytes = static_cast<uint64_t>(item) * elements;
      if (total + bytes > kRecordLimit) return _DFSeterror(1, 4, "SIZE", nullptr);
      total += bytes;
    }
    expected = group ? f.offset : f.offset + item;
    if (skip > 0) --skip;
  }
  return 0;
}

int32_t describeMemos(const Drv_FCB* block, DictionaryDescription* dictionary) {
  for (uint32_t j = 0; block->memos != nullptr && j < block->memoCount; ++j) {
    const Drv_MCB& m = block->memos[j];
    DFMemoBlob* d = dictionary->Memos().Query(j);
    if (d == nullptr) return kNoMemory;
    d->Set(m.label, m.name, m.size == 0, m.size, (m.memoFlags & 0x02) != 0);
  }
  return 0;
}

int32_t describeKeys(const Drv_FCB* block, DictionaryDescription* dictionary) {
  for (uint32_t k = 0; block->keys != nullptr && k < block->keyCount; ++k) {
    const Drv_KCB& key = block->keys[k];
    DFKey* d = dictionary->Keys().Query(k);
    if (d == nullptr) return kNoMemory;
    d->Set(key.label, key.name, key.keyState);
    for (uint32_t c = 0; key.components != nullptr && c < key.componentCount; ++c) {
      const Drv_KeyComponent& component = key.components[c];
      DFComponent* dc = d->Components().Query(c);
      if (dc == nullptr) return kNoMemory;
      uint32_t fieldNumber = component.field != nullptr ? component.field->position + 1 : 0;
      dc->Set(fieldNumber, component.direction == 0);
    }
  }
  return 0;
}

}  // namespace

int32_t ImportTextFile(Drv_FCB* block) {
  // An empty name is no name (as for OPEN): the user chooses the file.
  if (block->fileName == nullptr || block->fileName[0] == '\0') {
    char path[kNameBufferSize] = {};
    FileSelectRequest request{kTitle, path, sizeof path, kDefaultExtension, kFilter};
    int32_t code = SelectFile(&request);
    if (code != 0) return code;
    if (path[0] == '\0') return 0;
    char* chosen = _drv_MakeCSTRING(path, -1);
    if (chosen == nullptr) return kNoMemory;
    _free(block->fileName);
    block->fileName = chosen;
  }
  char checked[kNameBufferSize];
  int32_t code = _drv_ChkName(block->fileName, checked, kDefaultExtension, 0);
  if (code != 0) return code;
  code = replaceWithLineLayout(block);
  if (code != 0) return code;
  block->attributes |= attribute::createAllowed;
  return 0;
}

int32_t SelectFile(FileSelectRequest* request) {
  if (request->nameBuffer == nullptr || request->nameBufferSize == 0) return kNoMemory;
  if (request->nameBuffer[0] == '\0' && lastSelectionSet) {
    size_t length = std::strlen(lastSelection);
    if (length > request->nameBufferSize - 1) length = request->nameBufferSize - 1;
    std::memcpy(request->nameBuffer, lastSelection, length);
    request->nameBuffer[length] = '\0';
  }
  int32_t code = OpenFileDialog(request);
  if (code != 0) return code;
  size_t length = strnlen(request->nameBuffer, request->nameBufferSize);
  if (length > kNameBufferSize) length = kNameBufferSize;
  std::memcpy(lastSelection, request->nameBuffer, length);
  lastSelection[length] = '\0';
  lastSelectionSet = true;
  // Further names after the first one's NUL: a multiple choice, whose first text is the
  // folder.
  if (length + 1 < request->nameBufferSize && request->nameBuffer[length + 1] != '\0' &&
      length < kNameBufferSize) {
    lastSelection[length] = '\\';
    lastSelection[length + 1] = '\0';
  }
  return 0;
}

int32_t OpenFileDialog(FileSelectRequest* request) {
  char folder[kNameBufferSize + 2];
  initialFolder(*request, folder, sizeof folder);
  const char* filter = request->filter != nullptr ? request->filter : kAllFilesFilter;
  char* filterCopy = dialogFilter(filter);
  if (filterCopy == nullptr) return kNoMemory;
  initialNameField(*request, filter);

  OPENFILENAMEA dialog{};
  uint32_t majorVersion = Wsl$OSVersion() & 0xff;
  dialog.lStructSize = majorVersion < kNewDialogVersion ? kOpenFileNameSizeOld : kOpenFileNameSize;
  dialog.hwndOwner = GetActiveWindow();
  dialog.lpstrFilter = filterCopy;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = request->nameBuffer;
  dialog.nMaxFile = request->nameBufferSize;
  dialog.lpstrInitialDir = folder;
  dialog.lpstrTitle = request->title;
  dialog.Flags = kDialogOptions | (Wsl$GetLFNEnabled() != 0 ? kLongNameOptions : 0);
  dialog.lpstrDefExt = request->defaultExtension;

  int32_t code = 0;
  if (GetOpenFileNameA(&dialog) == 0) {
    std::memset(request->nameBuffer, 0, request->nameBufferSize);
    code = dialogErrorCode(CommDlgExtendedError());
  }
  _free(filterCopy);
  return code;
}

int32_t DescribeLayout(Drv_FCB* block) {
  HostFile* file = block->hostFile;
  DictionaryDescription* dictionary = file != nullptr ? file->dictionaryDescription : nullptr;
  if (dictionary == nullptr) return 0;
  dictionary->Link();
  int32_t error = 0;
  if (block->fields != nullptr) error = describeFields(block, dictionary);
  if (error == 0) error = describeMemos(block, dictionary);
  if (error == 0) error = describeKeys(block, dictionary);
  dictionary->Release();
  return error;
}

uint32_t FindOverTarget(const Drv_FCB* block, uint32_t position) {
  uint32_t offset = block->fields[position].offset;
  for (uint32_t j = 0; j < position; ++j) {
    if (block->fields[j].offset == offset) return j + 1;
    if (block->fields[j].offset > offset) return j;
  }
  return 0;
}

uint32_t CountGroupMembers(const Drv_FCB* block, uint32_t position, uint32_t size) {
  const Drv_FLD* fields = block->fields;
  uint32_t count = 0;
  uint32_t remaining = size;
  uint32_t groupOffset = fields[position].offset;
  uint32_t current = groupOffset;
  uint32_t j = position + 1;
  while (j < block->fieldCount && remaining > 0) {
    const Drv_FLD& f = fields[j];
    if (j == position + 1 || f.offset > current) {
      remaining = f.size >= remaining ? 0 : remaining - f.size;
      current = f.offset;
    }
    takeField(block, &j, &count);
  }
  // Fields declared over the last members still belong to the group.
  if (remaining == 0 && j + 1 < block->fieldCount) {
    while (j < block->fieldCount) {
      const Drv_FLD& f = fields[j];
      if (f.offset == groupOffset && f.size > fields[position + 1].size) break;
      if (f.offset > current || f.offset < groupOffset) break;
      takeField(block, &j, &count);
    }
  }
  return count;
}
