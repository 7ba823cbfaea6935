// The date-time groups of a layout and the mapping between layout positions and positions
// of the combined view. Each group occupies four layout positions and one combined one, so
// every group that starts before a position shifts it by three.
#include "props/date_time_view.h"

#include "host/os/memory.h"

namespace {

constexpr uint32_t kGroupPositions = 4;
constexpr uint32_t kHiddenPositions = kGroupPositions - 1;
constexpr uint32_t kDateTimeTextSize = 8;

// Calls visit(start) for each group's 1-based start position, ascending; answers the count.
template <class Visit>
uint32_t scanGroups(const Drv_FCB* block, Visit visit) {
  uint32_t count = 0;
  uint32_t p = 0;
  while (p + kHiddenPositions < block->fieldCount) {
    if (IsDateTimeGroup(block, p)) {
      visit(p + 1);
      ++count;
      p += kGroupPositions;
    } else {
      ++p;
    }
  }
  return count;
}

}  // namespace

bool IsDateTimeGroup(const Drv_FCB* block, uint32_t p) {
  if (block->fields == nullptr || p >= block->fieldCount ||
      block->fieldCount - p <= kHiddenPositions) {
    return false;
  }
  const Drv_FLD* f = block->fields + p;
  return f[0].type == field_type::string && f[0].size == kDateTimeTextSize && f[0].overlaid == 0 &&
         f[1].type == field_type::group && f[1].size == kDateTimeTextSize &&
         f[1].overField == p + 1 && f[2].type == field_type::date && f[3].type == field_type::time;
}

bool buildDateTimeStarts(Drv_FCB* block) {
  if (block->dateTimeStarts != nullptr) return true;
  uint32_t count = scanGroups(block, [](uint32_t) {});
  // One entry at least, so that a layout without groups has a present, empty table.
  auto* table = static_cast<uint32_t*>(_malloc(sizeof(uint32_t) * (count > 0 ? count : 1)));
  if (table == nullptr) return false;
  uint32_t next = 0;
  scanGroups(block, [&](uint32_t start) { table[next++] = start; });
  block->dateTimeStarts = table;
  block->dateTimeStartCount = count;
  return true;
}

uint32_t ToInnerIndex(Drv_FCB* block, uint32_t k) {
  if (!buildDateTimeStarts(block)) return k;
  for (uint32_t i = 0; i < block->dateTimeStartCount; ++i) {
    if (block->dateTimeStarts[i] >= k) break;
    k += kHiddenPositions;
  }
  return k;
}

uint32_t ToOuterIndex(Drv_FCB* block, uint32_t k) {
  if (!buildDateTimeStarts(block)) return k;
  uint32_t r = k;
  for (uint32_t i = 0; i < block->dateTimeStartCount; ++i) {
    uint32_t start = block->dateTimeStarts[i];
    if (start >= k) break;
    if (k - start < kGroupPositions) {
      // A position inside a group stands for the group itself (the three hidden positions
      // would otherwise land before it, or below 1).
      r -= k - start;
      break;
    }
    r -= kHiddenPositions;
  }
  return r;
}
