// Hand-made record layouts for the tests of the record services (no builder needed).
#pragma once

#include <vector>

#include "base/records.h"
#include "host/dictionary/class_desc.h"

namespace test_layout {

// Builds record layouts by hand: field and group each make one position, and Layout puts them in a
// flat list behind a generated group that stands for the whole record. A group's members follow it
// in that list, so callers pass positions in record order.
inline LayoutField field(uint8_t type, uint32_t offset, uint32_t elementSize,
                         std::vector<uint32_t> dimensions = {}, uint32_t memberCount = 0) {
  LayoutField made{};
  made.type = type;
  made.offset = offset;
  made.elementSize = elementSize;
  made.dimensionCount = static_cast<uint32_t>(dimensions.size());
  for (size_t i = 0; i < dimensions.size() && i < 4; ++i) made.dimensions[i] = dimensions[i];
  made.label = "";
  made.externalName = "";
  made.picture = "";
  made.memberCount = memberCount;
  return made;
}

inline LayoutField group(uint32_t offset, uint32_t elementSize, uint32_t memberCount,
                         std::vector<uint32_t> dimensions = {}) {
  return field(field_type::group, offset, elementSize, dimensions, memberCount);
}

// Owns the positions; position 0 (the record) is made from recordSize.
struct Layout {
  std::vector<LayoutField> fields;
  RecordLayout layout;
  Layout(uint32_t recordSize, std::vector<LayoutField> positions) {
    fields.push_back(group(0, recordSize, static_cast<uint32_t>(positions.size())));
    fields.insert(fields.end(), positions.begin(), positions.end());
    // Taken only after the last insert: layout borrows the array of fields, and a growing vector
    // may move its elements and leave the pointer behind.
    layout = {static_cast<uint32_t>(fields.size()), fields.data()};
  }
  const RecordLayout* get() const { return &layout; }
};

}  // namespace test_layout
