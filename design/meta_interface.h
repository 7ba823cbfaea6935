// The design-time interface object that the registration record's designFactory makes: the
// service query, the description of a text file into its control block (the dictionary
// import), and the driver string builder, which it owns. Reference counting is the host's
// ThreadedCInterface; the object takes no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/records.h"
#include "design/builder.h"
#include "design/design_interface.h"
#include "host/threaded_interface.h"

class AscMetaInterface final : public DesignInterface, public ThreadedCInterface {
 public:
  // Takes over the builder's one reference.
  explicit AscMetaInterface(AscDrvStrBuilder* builder);

  int32_t Link() override;
  int32_t Release() override;
  int32_t GetUsage() override;
  uint8_t Supports(int32_t service) override;
  void DescribeFile(HostFile* file) override;
  uint8_t EditDriverString(uint32_t size, char* buffer) override;
  const char* FilePattern() override;
  const char* FileTypeName() override;

  // The object lives in the host's memory; a refused allocation makes `new` answer null.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory) noexcept;

  AscDrvStrBuilder* builder;

 private:
  // Gives the builder's reference back; only the last Release gets here.
  ~AscMetaInterface() override;
};

// The registration record's designFactory: a new interface object with one reference (the
// caller's) and its builder; null when memory is refused.
AscMetaInterface* AscMetaInterfaceFactory();
