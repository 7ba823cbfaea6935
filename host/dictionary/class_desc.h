// Compiled record layouts and the host's ClassDesc view of them. A layout is a flat list of
// positions: position 0 is the record itself (a group), then every field in declaration
// order, a group's members right after the group. LayoutBuilder makes layouts for tests and
// tools; the layout owns every text it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/records.h"

struct LayoutField {
  uint8_t type;
  uint32_t offset;       // byte offset in the record
  uint32_t elementSize;  // bytes of one element (a group: its whole size)
  uint32_t dimensionCount;
  uint32_t dimensions[4];
  const char* label;         // never null ("" when none)
  const char* externalName;  // never null ("" when none)
  const char* picture;       // never null ("" when none)
  uint32_t memberCount;      // groups: positions inside the group, all levels
};

struct RecordLayout {
  uint32_t count;  // positions, the record itself included
  const LayoutField* fields;
};

// The host's reader of a compiled layout.
class QOR_HOST_API ClassDesc {
 public:
  ClassDesc(const RecordLayout* layout, int32_t flags);
  virtual ~ClassDesc();
  // The field at a layout position (0 is the record), or null past the end.
  virtual const LayoutField* Field(uint32_t position) const;
  // Number of positions after the record itself.
  uint32_t NFields() const;

 private:
  const RecordLayout* layout_;
};

// Builds a RecordLayout. Offsets are explicit where a test needs gaps or overlays; the
// appending helpers place a field at the end of the enclosing group.
class QOR_HOST_API LayoutBuilder {
 public:
  explicit LayoutBuilder(const std::string& recordLabel = "RECORD");
  // A field at an explicit offset; answers its position.
  uint32_t add(uint8_t type, const std::string& label, uint32_t offset, uint32_t elementSize,
               std::vector<uint32_t> dimensions = {}, const std::string& externalName = "",
               const std::string& picture = "");
  // A string field appended after the last field of the open group.
  uint32_t string(const std::string& label, uint32_t size, const std::string& externalName = "");
  // Opens a group at the current end (or at an explicit offset for an overlay); members added
  // until endGroup belong to it.
  uint32_t group(const std::string& label, const std::string& externalName = "");
  uint32_t groupAt(const std::string& label, uint32_t offset, const std::string& externalName = "");
  void endGroup();
  // Finishes the layout: group sizes and member counts are filled in. The builder can be
  // used once.
  std::shared_ptr<const RecordLayout> build();

 private:
  struct Entry;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::vector<uint32_t> openGroups_;
};
