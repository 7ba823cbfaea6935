// The driver string builder object and its interface IDRVMETAWINDOW: reference counting, the
// service query, the builder window (EditDriverString) and the file-name pattern and type name
// of text files. The object is a plain record made by the host's typed allocation (cleared),
// whose first field is its slot table; the window's controls bind to its other fields by name.
// One builder serves one window at a time, on the caller's thread; it takes no lock.
#pragma once

#include <cstdint>

#include "host/os/typed_memory.h"

struct AscDrvStrBuilder;
struct DrvStrTokenizer;

// The builder's operations, in slot order; each takes the builder as its first argument.
struct IDRVMETAWINDOW {
  // Adds a reference; answers the references now held (COUNT + 1).
  int32_t (*Link)(AscDrvStrBuilder* self);
  // Drops a reference; answers the references left. The last one frees the object (answer 0).
  int32_t (*Release)(AscDrvStrBuilder* self);
  int32_t (*GetUsage)(AscDrvStrBuilder* self);
  // 1 for service 2 (this driver string builder), else 0.
  uint8_t (*Supports)(AscDrvStrBuilder* self, int32_t service);
  // Shows the builder window on the terminated driver string in buffer (at least size bytes).
  // Answers 1 after OK, buffer then holding the rebuilt string (cut to size - 1 characters);
  // 0 when the window was left otherwise or could not be shown, buffer untouched.
  uint8_t (*EditDriverString)(AscDrvStrBuilder* self, uint32_t size, char* buffer);
  // Constant terminated texts: "*.txt;*.doc" and "Text Files".
  const char* (*FilePattern)(AscDrvStrBuilder* self);
  const char* (*FileTypeName)(AscDrvStrBuilder* self);
};

struct AscDrvStrBuilder {
  const IDRVMETAWINDOW* slots;
  uint32_t COUNT;  // references less one
  uint32_t BUFFERS;
  uint8_t QUICKSCAN;  // 3 not set, 1 ON, 0 OFF
  uint8_t CLIP;
  uint8_t CTRLZISEOF;
  int16_t TAB;
  char ENDOFRECORD[40];
};

// The class description of AscDrvStrBuilder's data fields.
extern const TypeDescription kAscDrvStrBuilderType;

// A new builder holding one reference (COUNT 0), its fields cleared; null when memory is
// refused. Given up with its Release.
AscDrvStrBuilder* NewAscDrvStrBuilder();

// Defines the six switches of the window on an initialised editor, bound to the builder's
// fields (which take their initial values). Answers 0, or 8 when memory is refused.
int32_t DefineBuilderSwitches(DrvStrTokenizer* editor, AscDrvStrBuilder* builder);
