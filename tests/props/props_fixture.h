// A control block without the dispatcher, for the property handlers: the block and its
// HostFile point at each other, and every text and field list it holds comes from the
// host's allocator, so the handlers may free and replace them as they do on a real block.
// The shared records are packed: checks read their members as +(member), a copy, because a
// check's reference to the member itself could be misaligned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "driver/control_block.h"
#include "engine/file_ops.h"
#include "host/os/memory.h"

struct FieldSpec {
  uint8_t type;
  uint32_t offset;
  uint32_t size;
  const char* name = "";
  const char* label = "";
  uint32_t elementCount = 1;
  uint32_t overlaid = 0;
  uint32_t overField = 0;
  uint32_t memberCount = 0;
};

struct BlockFixture {
  HostFile file{};
  Drv_FCB block{};

  BlockFixture() {
    file.controlBlock = &block;
    block.hostFile = &file;
  }

  ~BlockFixture() {
    engine::teardownHook(&block);
    for (char* text :
         {block.fileName, block.label, block.owner, block.driverString, block.extraText}) {
      _free(text);
    }
    _free(block.dateTimeStarts);
    if (block.fields != nullptr) FreeFieldList(block.fields, block.fieldCount);
  }

  // Replaces the layout by fields made from the specs (texts owned as a real list's are).
  void setFields(const std::vector<FieldSpec>& specs) {
    if (block.fields != nullptr) FreeFieldList(block.fields, block.fieldCount);
    _free(block.dateTimeStarts);
    block.dateTimeStarts = nullptr;
    block.dateTimeStartCount = 0;
    block.fieldCount = static_cast<uint32_t>(specs.size());
    block.fields = static_cast<Drv_FLD*>(_calloc(specs.size() + 1, sizeof(Drv_FLD)));
    for (size_t i = 0; i < specs.size(); ++i) {
      const FieldSpec& s = specs[i];
      Drv_FLD& f = block.fields[i];
      f.type = s.type;
      f.offset = s.offset;
      f.size = s.size;
      f.name = _strdup_host(s.name[0] != '\0' ? s.name : s.label);
      f.label = _strdup_host(s.label);
      f.externalName = _strdup_host(s.name);
      f.elementCount = s.elementCount;
      f.overlaid = s.overlaid;
      f.overField = s.overField;
      f.memberCount = s.memberCount;
      f.position = static_cast<uint32_t>(i);
    }
  }
};
