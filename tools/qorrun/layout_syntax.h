// The layout syntax of file declarations: a text such as
//   NAME:string(20) ADDR:group{STREET:string(30) CITY:string(20)} LINES:string(10)[3]
//   FIRST:string(5)@NAME WHEN:datetime AMOUNT:decimal(5)
// parsed into a tree of fields with their offsets, then built into the host's RecordLayout.
//
// Grammar (blanks separate fields):
//   field  := LABEL ['=' EXTERNAL] ':' type ['[' N {',' N} ']'] ['@' (LABEL | OFFSET)]
//   type   := string(N[,PICTURE]) | cstring(N) | pstring(N) | decimal(N) | udecimal(N)
//           | date | time | datetime | group{field ...}
// A field follows the previous one of its group, unless '@' places it over an earlier field
// (by label) or at a byte offset of the record; a placed field does not move the next one.
// `datetime` is the four positions of a date-time group: LABEL:string(8), then
// LABEL_GROUP:group@LABEL{LABEL_DATE:date LABEL_TIME:time}. Arrays are of leaf fields only
// (up to four dimensions).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/dictionary/class_desc.h"

namespace qorrun {

struct LayoutItem {
  std::string label;
  std::string externalName;
  std::string picture;
  uint8_t type = 0;
  uint32_t offset = 0;       // in the record
  uint32_t elementSize = 0;  // a group: its whole size
  std::vector<uint32_t> dimensions;
  std::vector<LayoutItem> members;  // a group's fields

  uint32_t elementCount() const;
  uint32_t size() const { return elementSize * elementCount(); }
};

struct LayoutSpec {
  std::vector<LayoutItem> fields;
  uint32_t size = 0;  // bytes up to the end of the last field
};

// Parses a layout text; on failure answers false with a readable reason in *error.
bool parseLayout(const std::string& text, LayoutSpec* plan, std::string* error);

// Builds the host's layout from a parsed one.
std::shared_ptr<const RecordLayout> buildLayout(const LayoutSpec& plan);

// The first field (depth first) with the label, or null.
const LayoutItem* findField(const LayoutSpec& plan, const std::string& label);

}  // namespace qorrun
