// The field list of a control block: one Drv_FLD per position of the declaration's record
// layout, walked group by group. The walk refuses layouts the driver cannot serve: a record
// that is not a group, gaps between fields, overlays that start where no earlier field of
// their group starts, data types other than strings outside overlays, and sizes beyond
// 2^31 - 1 bytes. All sizes are unsigned 32-bit values and wrap as the layout's compiler's do.
#include "driver/control_block.h"

#include "base/error_codes.h"
#include "host/dictionary/class_desc.h"
#include "host/dictionary/dictionary_errors.h"
#include "host/os/memory.h"

namespace {

constexpr uint32_t kMaxSize = 2147483647u;  // 2^31 - 1
constexpr uint32_t kMaxDimensions = 4;

// What every level of the walk shares.
struct Walk {
  const ClassDesc& desc;
  Drv_FLD* fields;      // entry i - 1 belongs to layout position i
  uint32_t fieldCount;  // positions after the record itself
  uint32_t total;       // bytes of the fields that own their storage
};

int32_t fillField(const LayoutField& f, Drv_FLD* e) {
  e->label = _strdup_host(f.label);
  if (!e->label) return kNoMemory;
  e->externalName = _strdup_host(f.externalName);
  if (!e->externalName) return kNoMemory;
  e->nameFromLabel = e->externalName[0] == '\0' ? 1 : 0;
  e->name = _strdup_host(e->nameFromLabel ? e->label : e->externalName);
  if (!e->name) return kNoMemory;

  // A compiled layout has at most four dimensions; more would be read from beyond the record.
  if (f.dimensionCount > kMaxDimensions) return kLayoutUnusable;
  uint32_t elements = 1;
  for (uint32_t d = 0; d < f.dimensionCount; ++d) elements *= f.dimensions[d];
  e->elementCount = elements;
  e->size = f.elementSize * elements;

  switch (e->type) {
    case field_type::group:
      e->memberCount = f.memberCount;
      break;
    case field_type::string:
      // A zero dimension leaves no element size to speak of.
      if (e->elementCount == 0) return _DFSetFielderror(e, 4, nullptr, nullptr);
      e->elementSize = e->size / e->elementCount;
      e->picture = _strdup_host(f.picture);
      if (!e->picture) return kNoMemory;
      if (e->elementSize > kMaxSize) return _DFSetFielderror(e, 4, nullptr, nullptr);
      break;
    default:
      if (e->overlaid == 0) return _DFSetFielderror(e, 2, nullptr, nullptr);
      break;
  }
  return 0;
}

// The 1-based layout position of the first earlier member of group g that starts at
// `offset` (nested groups are stepped over with their members), or 0 for none.
uint32_t findOverlaid(const Walk& w, uint32_t g, uint32_t before, uint32_t offset) {
  for (uint32_t j = g + 1; j < before;) {
    const Drv_FLD& earlier = w.fields[j - 1];
    if (earlier.offset == offset) return j;
    j += 1 + (earlier.type == field_type::group ? earlier.memberCount : 0);
  }
  return 0;
}

// The members of group g (0: the record), layout positions g + 1 to g + count. `group` is
// the group's own entry (unused for the record).
int32_t walkGroup(Walk& w, uint32_t g, const Drv_FLD* group, uint32_t count) {
  const uint32_t inheritedOverlay = g == 0 ? 0 : group->overlaid;
  uint32_t expected = g == 0 ? 0 : group->offset;
  // A member count that runs past the layout's end is not a usable layout.
  if (count > w.fieldCount - g) return kLayoutUnusable;
  const uint32_t last = g + count;
  for (uint32_t i = g + 1; i <= last;) {
    const LayoutField* f = w.desc.Field(i);
    if (!f) return kLayoutUnusable;
    Drv_FLD* e = &w.fields[i - 1];
    e->position = i - 1;
    e->type = f->type;
    e->offset = f->offset;
    e->overField = 0;
    e->overlaid = inheritedOverlay;

    if (e->offset > expected) return kLayoutUnusable;  // a gap
    if (e->offset < expected) {
      e->overlaid = 1;
      e->overField = findOverlaid(w, g, i, e->offset);
      if (e->overField == 0) return kLayoutUnusable;
    }
    if (int32_t error = fillField(*f, e)) return error;

    if (e->overlaid == 0 && e->type != field_type::group) {
      if (e->size > kMaxSize) return _DFSetFielderror(e, 5, "DIM", nullptr);
      if (w.total > kMaxSize - e->size) return _DFSetFielderror(e, 5, "SIZE", nullptr);
      w.total += e->size;
    }
    if (e->overField == 0 && e->offset == expected) expected += e->size;

    if (e->type == field_type::group) {
      if (e->memberCount > 0) {
        if (int32_t error = walkGroup(w, i, e, e->memberCount)) return error;
      }
      i += e->memberCount + 1;
    } else {
      ++i;
    }
  }
  return 0;
}

}  // namespace

int32_t BuildFieldList(Drv_FCB* block) {
  const RecordLayout* layout = block->hostFile->recordLayout;
  if (!layout) return 0;
  ClassDesc desc(layout, 0);
  if (block->fields) FreeFieldList(block->fields, block->fieldCount);
  block->fields = nullptr;
  block->fieldCount = 0;

  const LayoutField* record = desc.Field(0);
  if (!record || record->type != field_type::group) return kLayoutUnusable;
  const uint32_t count = desc.NFields();
  if (count == 0) return 0;
  auto* fields = static_cast<Drv_FLD*>(_calloc(count, sizeof(Drv_FLD)));
  if (!fields) return kNoMemory;
  block->fields = fields;
  block->fieldCount = count;
  Walk walk{desc, fields, count, 0};
  return walkGroup(walk, 0, nullptr, count);
}

void FreeFieldList(Drv_FLD* fields, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    _free(fields[i].name);
    _free(fields[i].label);
    _free(fields[i].externalName);
    if (fields[i].type == field_type::string) _free(fields[i].picture);
  }
  _free(fields);
}
