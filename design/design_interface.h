// The design-time interface that the development environment (and any tool) calls on the
// object it gets from the registration record's designFactory. Its operations are reached by
// slot order only, so a caller needs this header and the record, never the driver's code.
//
// Use from a tool:
//   DesignInterface* design = designInterfaceOf(Asc$DrvReg.designFactory());
//   if (design) { ... design->EditDriverString(size, buffer) ...; design->Release(); }
// The factory's reference belongs to the caller, who gives it up with Release; the object is
// destroyed when its last reference goes. Calls run on the caller's thread and return when
// done; EditDriverString shows the builder window through the host's current front end (see
// host/ui/front_end.h to choose the terminal or the scripted one).
#pragma once

#include <cstdint>

#include "base/records.h"

class DesignInterface {
 public:
  // Slot 1: adds a reference; answers the references now held.
  virtual int32_t Link() = 0;
  // Slot 2: drops a reference; answers the references left (0: the object is gone).
  virtual int32_t Release() = 0;
  // Slot 3: answers the references held.
  virtual int32_t GetUsage() = 0;
  // Slot 4: 1 for services offered (1: file description, 2: driver string builder), else 0.
  virtual uint8_t Supports(int32_t service) = 0;
  // Slot 5: describes the text file of a declaration into its control block (creating the
  // block when it has none). Answers nothing: the outcome is the host's error state (0, 37
  // when the file is open, or the import's error, with the file named as the error's file).
  virtual void DescribeFile(HostFile* file) = 0;
  // Slot 6: runs the driver string builder on the terminated text in buffer (at least size
  // bytes). Answers 1 after OK, the buffer then holding the new driver string; 0 after Cancel,
  // the buffer left byte for byte as it was. A new string that does not fit in size - 1
  // characters is never cut: OK then writes nothing, says how much fits and leaves the window
  // open.
  virtual uint8_t EditDriverString(uint32_t size, char* buffer) = 0;
  // Slots 7 and 8: constant terminated texts of the driver, never freed by the caller.
  virtual const char* FilePattern() = 0;
  virtual const char* FileTypeName() = 0;

 protected:
  // Slots 9 and 10 (destructor, deleting destructor): only Release destroys the object.
  virtual ~DesignInterface() = default;
};

// The registration record declares the factory as answering the driver's own class, which a
// tool never sees defined. That class has DesignInterface as its first base, so both share
// one address and the conversion is a plain reinterpretation (checked by the driver's tests).
inline DesignInterface* designInterfaceOf(AscMetaInterface* object) {
  return reinterpret_cast<DesignInterface*>(object);
}
