// The layout syntax: parsing into a field tree with offsets, and building the host layout.
#include "tools/qorrun/layout_syntax.h"

#include <algorithm>

#include "base/records.h"

namespace qorrun {

namespace {

// Turns a layout text into a tree of fields with record offsets in one pass from left to right,
// then walks that tree to feed the host's LayoutBuilder. parseLayout starts a LayoutParser on the
// top level; the methods fields and field call each other for nested groups, and the cursor handed
// down decides where an unplaced field lies. The parser's position, its first error and its stack
// of open member lists are shared by all its methods. buildLayout checks nothing again, so it
// expects a tree that parseLayout accepted.
constexpr uint32_t kMaxLayoutBytes = 0x7fffffff;
constexpr size_t kMaxDimensions = 4;
// Date and time fields hold 4 bytes each, so a date-time group overlays 8 string bytes.
constexpr uint32_t kDateSize = 4;
constexpr uint32_t kTimeSize = 4;
constexpr uint32_t kDateTimeSize = 8;

struct SizedType {
  const char* name;
  uint8_t type;
};
// The types written with a size in parentheses. The others (date, time, datetime, group) have
// branches of their own in field, because their size is fixed or comes from their members.
constexpr SizedType kSizedTypes[] = {{"string", field_type::string},
                                     {"cstring", field_type::cstring},
                                     {"pstring", field_type::pstring},
                                     {"decimal", field_type::packedDecimal},
                                     {"udecimal", field_type::packedDecimalUnsigned}};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool isExternalChar(char c) {
  return isNameChar(c) || c == '.' || c == '-';
}

// Depth first: a group's members are searched before the group's next sibling, and the first match
// wins when a label occurs twice. The pointer refers into the vectors, so it must not be kept
// while they can still grow.
const LayoutItem* findIn(const std::vector<LayoutItem>& items, const std::string& label) {
  for (const LayoutItem& item : items) {
    if (item.label == label) return &item;
    if (const LayoutItem* inner = findIn(item.members, label)) return inner;
  }
  return nullptr;
}

struct LayoutParser {
  explicit LayoutParser(const std::string& layout) : text(layout) {}
  // A reference, not a copy: the caller's string must outlive the parser.
  const std::string& text;
  size_t at = 0;
  std::string error;
  // The member lists being parsed, outermost first: '@LABEL' looks in all of them.
  std::vector<const std::vector<LayoutItem>*> scopes;

  // The first message stays, so a caller may add a general one after an inner failure. For
  // "A:string(0)" count reports "0 is not a size at character 11", and the later "string needs a
  // size" is dropped.
  bool fail(const std::string& what) {
    if (error.empty()) error = what + " at character " + std::to_string(at + 1);
    return false;
  }
  // The '\0' at the end lets callers compare without a bounds check.
  char peek() const { return at < text.size() ? text[at] : '\0'; }
  void skipBlanks() {
    while (at < text.size() && isBlank(text[at])) ++at;
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++at;
    return true;
  }
  std::string word(bool (*accept)(char)) {
    const size_t start = at;
    while (at < text.size() && accept(text[at])) ++at;
    return text.substr(start, at - start);
  }
  bool count(uint32_t* value, bool allowZero) {
    const std::string digits = word([](char c) { return c >= '0' && c <= '9'; });
    if (digits.empty()) return fail("a number is missing");
    // Ten digits at most keep stoull from overflowing; leading zeros count as digits too, so 1
    // written with ten zeros before it is refused.
    if (digits.size() > 10 || std::stoull(digits) > kMaxLayoutBytes) return fail("too large");
    *value = static_cast<uint32_t>(std::stoul(digits));
    if (*value == 0 && !allowZero) return fail("0 is not a size");
    return true;
  }

  // Members of a group (or of the record) until `end`; cursor is where the next field goes.
  bool fields(std::vector<LayoutItem>* into, uint32_t start, char end, uint32_t* extent) {
    // The list itself is registered, not its elements, so the pointer holds while the list grows.
    // The pop runs on failure as well.
    scopes.push_back(into);
    const bool ok = membersOf(into, start, end, extent);
    scopes.pop_back();
    return ok;
  }

  // cursor and extent differ once a field is placed. In "A:string(4) B:string(10)@A C:string(2)" B
  // covers bytes 0 to 9 and raises the extent to 10, while C still starts at 4; the size is 10.
  bool membersOf(std::vector<LayoutItem>* into, uint32_t start, char end, uint32_t* extent) {
    uint32_t cursor = start;
    *extent = start;
    for (;;) {
      skipBlanks();
      if (end == '\0' ? at >= text.size() : take(end)) return true;
      if (at >= text.size()) return fail("'}' is missing");
      LayoutItem item;
      bool placed = false;
      if (!field(&item, cursor, &placed)) return false;
      // Added in 64 bits, so the sum is compared with the limit before it is narrowed.
      const uint64_t itemEnd = uint64_t{item.offset} + item.size();
      if (itemEnd > kMaxLayoutBytes) return fail("the layout is too large");
      if (!placed) cursor = static_cast<uint32_t>(itemEnd);
      *extent = std::max(*extent, static_cast<uint32_t>(itemEnd));
      // A date-time field stands for two positions: the string and the group over it.
      const bool dateTime = item.type == field_type::string && !item.members.empty();
      // Only the datetime type gives a string members, which marks it here. WHEN at offset 10
      // becomes WHEN, a string of 8 bytes, and WHEN_GROUP, both at 10, with WHEN_DATE at 10 and
      // WHEN_TIME at 14. The cursor has already moved by the 8 bytes once, so the group adds
      // nothing.
      if (dateTime) {
        LayoutItem group;
        group.label = item.label + "_GROUP";
        group.type = field_type::group;
        group.offset = item.offset;
        group.elementSize = kDateTimeSize;
        group.members = std::move(item.members);
        item.members.clear();
        into->push_back(std::move(item));
        into->push_back(std::move(group));
      } else {
        into->push_back(std::move(item));
      }
    }
  }

  // Reads one field in the fixed order label, type, dimensions, placement, members. On success the
  // position stands behind the field and the item has its final offset, but it is not in any list
  // yet.
  bool field(LayoutItem* item, uint32_t cursor, bool* placed) {
    item->label = word(isNameChar);
    if (item->label.empty()) return fail("a field label is missing");
    if (take('=')) {
      item->externalName = word(isExternalChar);
      if (item->externalName.empty()) return fail("the external name after '=' is missing");
    }
    if (!take(':')) return fail("':' and a type must follow the label " + item->label);
    const std::string type = word(isNameChar);
    item->offset = cursor;
    bool sized = false;
    for (const SizedType& entry : kSizedTypes) {
      if (type == entry.name) {
        item->type = entry.type;
        sized = true;
      }
    }
    if (sized) {
      if (!take('(') || !count(&item->elementSize, false)) {
        return fail(type + " needs a size: " + type + "(N)");
      }
      if (take(',')) {
        if (item->type != field_type::string) return fail("only string fields have a picture");
        // The picture runs to the next ')' or blank, so it can hold commas but neither of those.
        item->picture = word([](char c) { return c != ')' && !isBlank(c); });
      }
      if (!take(')')) return fail("')' is missing");
    } else if (type == "date" || type == "time") {
      item->type = type == "date" ? field_type::date : field_type::time;
      item->elementSize = type == "date" ? kDateSize : kTimeSize;
    } else if (type == "datetime") {
      item->type = field_type::string;
      item->elementSize = kDateTimeSize;
      LayoutItem date, time;
      date.label = item->label + "_DATE";
      date.type = field_type::date;
      date.elementSize = kDateSize;
      time.label = item->label + "_TIME";
      time.type = field_type::time;
      time.elementSize = kTimeSize;
      item->members = {date, time};
    } else if (type == "group") {
      item->type = field_type::group;
    } else {
      return fail("unknown type '" + type + "'");
    }
    if (take('[')) {
      // The members of a group are not read yet at this point, so its type is tested; the test for
      // members catches datetime.
      if (item->type == field_type::group || !item->members.empty()) {
        return fail("arrays of groups are not supported");
      }
      do {
        uint32_t dimension = 0;
        if (!count(&dimension, true)) return false;
        item->dimensions.push_back(dimension);
        if (item->dimensions.size() > kMaxDimensions) return fail("more than four dimensions");
      } while (take(','));
      if (!take(']')) return fail("']' is missing");
      if (uint64_t{item->elementSize} * item->elementCount() > kMaxLayoutBytes) {
        return fail("the array is too large");
      }
    }
    if (take('@')) {
      *placed = true;
      // A digit means a byte offset, counted from the start of the record even inside a group. A
      // label that begins with a digit can therefore not be a target: in "@3COL" the 3 is read and
      // 'C' is then unexpected.
      if (peek() >= '0' && peek() <= '9') {
        if (!count(&item->offset, true)) return false;
      } else {
        const std::string target = word(isNameChar);
        const LayoutItem* over = nullptr;
        // The innermost list comes first, so a nearer field hides an outer one of the same label.
        // A group still being parsed is in no list and cannot be found by its own label.
        for (auto scope = scopes.rbegin(); scope != scopes.rend() && !over; ++scope) {
          over = findIn(**scope, target);
        }
        if (!over) return fail("'@" + target + "' names no earlier field");
        item->offset = over->offset;
      }
    }
    // The date and time of a date-time field lie over its string.
    for (LayoutItem& member : item->members) member.offset = item->offset;
    // Done after '@', which may have moved the string: the time follows the date's 4 bytes.
    if (!item->members.empty()) item->members[1].offset += kDateSize;
    if (item->type == field_type::group) {
      if (!take('{')) return fail("a group needs its fields in { }");
      uint32_t extent = 0;
      // The members need the group's final offset, because theirs are absolute in the record.
      if (!fields(&item->members, item->offset, '}', &extent)) return false;
      // The extent starts at the group's offset and only rises, so this cannot go below 0; a
      // member placed before the group adds no size.
      item->elementSize = extent - item->offset;
    }
    // Fields must be separated: "A:string(2)B:date" stops at 'B'.
    if (!(at >= text.size() || isBlank(peek()) || peek() == '}')) {
      return fail(std::string("unexpected '") + peek() + "'");
    }
    return true;
  }
};

// Keeps the tree's order and closes each group after its members, so groupAt and endGroup stay
// paired at every depth.
void buildItems(LayoutBuilder& builder, const std::vector<LayoutItem>& items) {
  for (const LayoutItem& item : items) {
    if (item.type == field_type::group) {
      builder.groupAt(item.label, item.offset, item.externalName);
      buildItems(builder, item.members);
      builder.endGroup();
    } else {
      builder.add(item.type, item.label, item.offset, item.elementSize, item.dimensions,
                  item.externalName, item.picture);
    }
  }
}

}  // namespace

// Without dimensions the count is 1, so size() is the element size; a dimension of 0 makes both 0.
uint32_t LayoutItem::elementCount() const {
  uint32_t count = 1;
  for (uint32_t dimension : dimensions) count *= dimension;
  return count;
}

bool parseLayout(const std::string& text, LayoutSpec* plan, std::string* error) {
  *plan = LayoutSpec{};
  LayoutParser parser(text);
  uint32_t extent = 0;
  if (!parser.fields(&plan->fields, 0, '\0', &extent)) {
    *error = parser.error;
    return false;
  }
  // A text that is empty or holds only blanks parses without an error and ends here.
  if (plan->fields.empty()) {
    *error = "the layout has no fields";
    return false;
  }
  plan->size = extent;
  return true;
}

std::shared_ptr<const RecordLayout> buildLayout(const LayoutSpec& plan) {
  LayoutBuilder builder;
  buildItems(builder, plan.fields);
  return builder.build();
}

// The answer points into the plan and is valid only while the plan lives unchanged.
const LayoutItem* findField(const LayoutSpec& plan, const std::string& label) {
  return findIn(plan.fields, label);
}

}  // namespace qorrun
