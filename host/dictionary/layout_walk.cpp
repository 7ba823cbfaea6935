// The walk over a record's data fields by its layout (see host/dictionary/layout_walk.h).
#include "host/dictionary/layout_walk.h"

#include "base/records.h"

namespace host {
namespace {

// Carries the unchanging inputs of one walk through the recursion. forEachDataField fills it from
// the layout, and walkRange then steps through the positions, calling itself for the members of
// each group element and the visitor for each data element. Only the range and the byte shift
// differ between levels.
struct Walk {
  const LayoutField* fields;
  uint64_t recordSize;
  FieldVisitor visit;
  void* context;
};

uint64_t elementCount(const LayoutField& field) {
  uint64_t count = 1;
  // At most four dimensions are read, whatever the count says. No dimensions gives 1 element; a
  // dimension of 0 gives none.
  const uint32_t dimensions = field.dimensionCount < 4 ? field.dimensionCount : 4;
  for (uint32_t i = 0; i < dimensions; ++i) count *= field.dimensions[i];
  return count;
}

// Walks positions [first, end), every offset moved by shift bytes.
void walkRange(const Walk& walk, uint32_t first, uint32_t end, uint64_t shift) {
  uint32_t position = first;
  while (position < end) {
    const LayoutField& field = walk.fields[position];
    const uint64_t elements = elementCount(field);
    if (field.type == field_type::group) {
      // Members are clamped to the enclosing range: at position 3 with end 6, a memberCount of 5
      // becomes 2.
      const uint32_t members =
          field.memberCount < end - position - 1 ? field.memberCount : end - position - 1;
      for (uint64_t k = 0; k < elements; ++k) {
        // Member offsets describe the first element, so a member at offset 6 in a group of size 10
        // with three elements is visited at 6, 16 and 26.
        const uint64_t elementShift = shift + k * field.elementSize;
        if (elementShift + field.offset >= walk.recordSize) break;
        walkRange(walk, position + 1, position + 1 + members, elementShift);
        if (field.elementSize == 0) break;  // every element would be the same bytes
      }
      // Steps over the members, nested groups included, as the recursion has handled them.
      position += members + 1;
      continue;
    }
    for (uint64_t k = 0; k < elements && field.elementSize > 0; ++k) {
      const uint64_t start = shift + field.offset + k * field.elementSize;
      if (start >= walk.recordSize) break;
      // An element crossing the record's end is cut: start 8 and size 4 in a 10-byte record give
      // 2.
      const uint64_t size = start + field.elementSize <= walk.recordSize ? field.elementSize
                                                                         : walk.recordSize - start;
      walk.visit(field, static_cast<uint32_t>(start), static_cast<uint32_t>(size), walk.context);
    }
    ++position;
  }
}

}  // namespace

void forEachDataField(const RecordLayout* layout, FieldVisitor visit, void* context) {
  if (!layout || !layout->fields || layout->count == 0) return;
  const Walk walk{layout->fields, layout->fields[0].elementSize, visit, context};
  // Starts at 1 because position 0 is the record itself.
  walkRange(walk, 1, layout->count, 0);
}

bool isStringType(uint8_t type) {
  return type == field_type::string || type == field_type::cstring || type == field_type::pstring;
}

}  // namespace host
