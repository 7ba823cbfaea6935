// The host's dictionary description: what a driver's dictionary import tells the development
// environment about a file (its fields, memos and keys with their components), built through
// the dictionary builder classes DFObjects, DFField, DFMemoBlob, DFKey and DFComponent, and
// the dictionary error service _DFSeterror. The description is an in-memory object the host
// hangs on a HostFile (dictionaryDescription); tests read its entries and the script runner
// prints it. One description is filled by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "base/export.h"

// A collection of dictionary entries of one kind. Query makes the entries up to the asked
// one on first use, so a driver fills entry n without adding entries one by one. The members
// are defined in the host (for the four entry kinds below), so a driver calls them and holds
// none of the collection's code.
template <class Entry>
class QOR_HOST_API DFObjects {
 public:
  DFObjects();
  ~DFObjects();
  DFObjects(const DFObjects&) = delete;
  DFObjects& operator=(const DFObjects&) = delete;
  // The 0-based entry n (made empty when new); null only when memory is refused. The
  // address stays valid for the life of the collection.
  Entry* Query(uint32_t n);
  uint32_t Count() const;
  // Entry n, which must exist.
  const Entry& at(uint32_t n) const;

 private:
  std::deque<Entry> entries_;
};

// One field of the layout.
class QOR_HOST_API DFField {
 public:
  void Set(const char* label, const char* name, uint8_t type);
  // The 1-based number of the field this one is declared over (0: the first field).
  void SetOver(uint32_t target);
  void SetDim(uint32_t elementCount);
  // The size of one element.
  void SetSize(uint32_t size);
  void SetPicture(const char* picture, uint32_t length);
  // A group's number of member positions.
  void SetFields(uint32_t memberCount);

  bool isSet = false;
  std::string label;
  std::string name;
  uint8_t type = 0;
  bool isOver = false;
  uint32_t overTarget = 0;
  uint32_t elementCount = 0;  // 0: no dimension given
  uint32_t size = 0;
  std::string picture;
  uint32_t memberCount = 0;
};

// One memo or BLOB.
class QOR_HOST_API DFMemoBlob {
 public:
  // blob: the entry has no memory of its own (size 0); binary: the second memo attribute.
  void Set(const char* label, const char* name, bool blob, uint32_t size, bool binary);

  bool isSet = false;
  std::string label;
  std::string name;
  bool blob = false;
  uint32_t size = 0;
  bool binary = false;
};

// One component of a key.
class QOR_HOST_API DFComponent {
 public:
  // fieldNumber: the 1-based layout position; directionFlag: the component's direction
  // value is 0.
  void Set(uint32_t fieldNumber, bool directionFlag);

  bool isSet = false;
  uint32_t fieldNumber = 0;
  bool directionFlag = false;
};

extern template class DFObjects<DFComponent>;

// One key, with its components.
class QOR_HOST_API DFKey {
 public:
  static constexpr uint32_t kStateSize = 9;
  // keyState: the key's 9-byte state record (its first byte holds the key's flags); null
  // gives zeros.
  void Set(const char* label, const char* name, const uint8_t* keyState);
  DFObjects<DFComponent>& Components() { return components_; }
  const DFObjects<DFComponent>& Components() const { return components_; }

  bool isSet = false;
  std::string label;
  std::string name;
  uint8_t state[kStateSize] = {};

 private:
  DFObjects<DFComponent> components_;
};

extern template class DFObjects<DFField>;
extern template class DFObjects<DFMemoBlob>;
extern template class DFObjects<DFKey>;

// The description of one file. Reference counted: a new description holds one reference;
// Link adds one and Release drops one, destroying the description with the last. Link and
// Release are its first two virtual operations.
class QOR_HOST_API DictionaryDescription {
 public:
  DictionaryDescription();
  virtual int32_t Link();
  virtual int32_t Release();
  int32_t GetUsage() const { return references_.load(); }

  DFObjects<DFField>& Fields() { return fields_; }
  DFObjects<DFKey>& Keys() { return keys_; }
  DFObjects<DFMemoBlob>& Memos() { return memos_; }
  const DFObjects<DFField>& Fields() const { return fields_; }
  const DFObjects<DFKey>& Keys() const { return keys_; }
  const DFObjects<DFMemoBlob>& Memos() const { return memos_; }

  // A readable listing, one line per entry ("field 1 "Line" type 0x12 size 255", ...).
  std::string describe() const;

  DictionaryDescription(const DictionaryDescription&) = delete;
  DictionaryDescription& operator=(const DictionaryDescription&) = delete;

 protected:
  virtual ~DictionaryDescription();

 private:
  std::atomic<int32_t> references_;
  DFObjects<DFField> fields_;
  DFObjects<DFKey> keys_;
  DFObjects<DFMemoBlob> memos_;
};

extern "C" {
// Reports a dictionary error of a whole file (level 1 the file, error the host's category,
// text the item concerned, second a further text; both may be null) and answers the code
// the caller returns for it: the category. The report is kept per thread until the next one
// (host::lastDictionaryError).
QOR_HOST_API int32_t _DFSeterror(int32_t level, int32_t error, const char* text,
                                 const char* second);
}

namespace host {

struct DictionaryError {
  bool reported = false;
  int32_t level = 0;
  int32_t error = 0;
  std::string text;
  std::string second;
};

// The calling thread's last report of _DFSeterror, and its reset.
QOR_HOST_API DictionaryError lastDictionaryError();
QOR_HOST_API void clearDictionaryError();

}  // namespace host
