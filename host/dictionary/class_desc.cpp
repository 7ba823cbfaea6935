// The host's reader of a compiled record layout: positions by number, the record itself at 0.
#include "host/dictionary/class_desc.h"

ClassDesc::ClassDesc(const RecordLayout* layout, int32_t) : layout_(layout) {}

ClassDesc::~ClassDesc() = default;

const LayoutField* ClassDesc::Field(uint32_t position) const {
  if (!layout_ || !layout_->fields || position >= layout_->count) return nullptr;
  return &layout_->fields[position];
}

uint32_t ClassDesc::NFields() const {
  return layout_ && layout_->count > 0 ? layout_->count - 1 : 0;
}
