// Builds compiled record layouts for tests and tools. Every position added while a group is
// open is a member of that group and of every group around it, so member counts cover all
// levels. A group's size is the span of its members: from its offset to the furthest end of
// any of them, overlays included.
#include <deque>
#include <stdexcept>

#include "host/dictionary/class_desc.h"

struct LayoutBuilder::Entry {
  uint8_t type;
  std::string label;
  std::string externalName;
  std::string picture;
  uint32_t offset;
  uint32_t elementSize;
  std::vector<uint32_t> dimensions;
  uint32_t memberCount = 0;
  uint64_t end = 0;  // open groups: the furthest end of their members so far
};

namespace {

constexpr uint32_t kMaxDimensions = 4;

// The built layout with the storage its pointers refer to. A deque keeps every text at a
// fixed address while more are added.
struct OwnedLayout {
  RecordLayout layout{};
  std::vector<LayoutField> fields;
  std::deque<std::string> texts;

  const char* keep(const std::string& text) { return texts.emplace_back(text).c_str(); }
};

uint64_t elementCount(const std::vector<uint32_t>& dimensions) {
  uint64_t count = 1;
  for (uint32_t dimension : dimensions) count *= dimension;
  return count;
}

}  // namespace

LayoutBuilder::LayoutBuilder(const std::string& recordLabel) {
  entries_.push_back(
      std::make_shared<Entry>(Entry{field_type::group, recordLabel, "", "", 0, 0, {}, 0, 0}));
  openGroups_.push_back(0);
}

uint32_t LayoutBuilder::add(uint8_t type, const std::string& label, uint32_t offset,
                            uint32_t elementSize, std::vector<uint32_t> dimensions,
                            const std::string& externalName, const std::string& picture) {
  if (entries_.empty()) throw std::logic_error("LayoutBuilder: the layout is already built");
  if (dimensions.size() > kMaxDimensions) {
    throw std::invalid_argument("LayoutBuilder: a field has at most 4 dimensions");
  }
  const uint32_t position = static_cast<uint32_t>(entries_.size());
  const uint64_t end = offset + uint64_t{elementSize} * elementCount(dimensions);
  entries_.push_back(std::make_shared<Entry>(
      Entry{type, label, externalName, picture, offset, elementSize, std::move(dimensions), 0, 0}));
  for (uint32_t group : openGroups_) ++entries_[group]->memberCount;
  Entry& parent = *entries_[openGroups_.back()];
  if (end > parent.end) parent.end = end;
  return position;
}

uint32_t LayoutBuilder::string(const std::string& label, uint32_t size,
                               const std::string& externalName) {
  if (entries_.empty()) throw std::logic_error("LayoutBuilder: the layout is already built");
  const uint32_t end = static_cast<uint32_t>(entries_[openGroups_.back()]->end);
  return add(field_type::string, label, end, size, {}, externalName);
}

uint32_t LayoutBuilder::group(const std::string& label, const std::string& externalName) {
  if (entries_.empty()) throw std::logic_error("LayoutBuilder: the layout is already built");
  const uint32_t end = static_cast<uint32_t>(entries_[openGroups_.back()]->end);
  return groupAt(label, end, externalName);
}

uint32_t LayoutBuilder::groupAt(const std::string& label, uint32_t offset,
                                const std::string& externalName) {
  const uint32_t position = add(field_type::group, label, offset, 0, {}, externalName);
  entries_[position]->end = offset;
  openGroups_.push_back(position);
  return position;
}

void LayoutBuilder::endGroup() {
  // The record itself (position 0) stays open until build.
  if (openGroups_.size() <= 1) return;
  Entry& group = *entries_[openGroups_.back()];
  openGroups_.pop_back();
  group.elementSize =
      group.end > group.offset ? static_cast<uint32_t>(group.end - group.offset) : 0;
  Entry& parent = *entries_[openGroups_.back()];
  const uint64_t end = uint64_t{group.offset} + group.elementSize;
  if (end > parent.end) parent.end = end;
}

std::shared_ptr<const RecordLayout> LayoutBuilder::build() {
  if (entries_.empty()) throw std::logic_error("LayoutBuilder: the layout is already built");
  while (openGroups_.size() > 1) endGroup();
  Entry& record = *entries_[0];
  record.elementSize = static_cast<uint32_t>(record.end);

  auto owned = std::make_shared<OwnedLayout>();
  owned->fields.reserve(entries_.size());
  for (const std::shared_ptr<Entry>& entry : entries_) {
    LayoutField field{};
    field.type = entry->type;
    field.offset = entry->offset;
    field.elementSize = entry->elementSize;
    field.dimensionCount = static_cast<uint32_t>(entry->dimensions.size());
    for (uint32_t i = 0; i < field.dimensionCount; ++i) field.dimensions[i] = entry->dimensions[i];
    field.label = owned->keep(entry->label);
    field.externalName = owned->keep(entry->externalName);
    field.picture = owned->keep(entry->picture);
    field.memberCount = entry->memberCount;
    owned->fields.push_back(field);
  }
  owned->layout.count = static_cast<uint32_t>(owned->fields.size());
  owned->layout.fields = owned->fields.data();
  entries_.clear();
  openGroups_.clear();
  return std::shared_ptr<const RecordLayout>(owned, &owned->layout);
}
