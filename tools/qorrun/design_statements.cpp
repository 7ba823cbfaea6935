// The builder statement, through the driver's design-time interface.
#include "tools/qorrun/design_statements.h"

#include <cstring>
#include <vector>

#include "design/design_interface.h"
#include "host/ui/front_end.h"

namespace qorrun {

namespace {

// Room for any driver string a declaration holds, as the environment's own buffer has.
constexpr uint32_t kDriverStringBuffer = 1024;
constexpr int32_t kBuilderService = 2;

DesignInterface* openDesignInterface(const DrvReg* driver, std::string* error) {
  if (driver->designFactory == nullptr) {
    *error = "the driver has no design-time interface (its designFactory is null)";
    return nullptr;
  }
  DesignInterface* design = designInterfaceOf(driver->designFactory());
  if (design == nullptr) *error = "the driver's designFactory answered no object";
  return design;
}

}  // namespace

bool runDriverStringBuilder(const DrvReg* driver, const std::string& driverString,
                            BuilderOutcome* outcome, std::string* error) {
  if (driverString.size() >= kDriverStringBuffer) {
    *error =
        "the driver string is longer than " + std::to_string(kDriverStringBuffer - 1) + " bytes";
    return false;
  }
  DesignInterface* design = openDesignInterface(driver, error);
  if (design == nullptr) return false;
  if (!design->Supports(kBuilderService)) {
    design->Release();
    *error = "the driver's design-time interface offers no driver string builder";
    return false;
  }
  // The builder is for a person: its window goes to the terminal (where there is none, it
  // closes at once and the driver string stays as it was).
  host::useTerminalFrontEnd();
  std::vector<char> buffer(kDriverStringBuffer, '\0');
  std::memcpy(buffer.data(), driverString.data(), driverString.size());
  outcome->confirmed = design->EditDriverString(kDriverStringBuffer, buffer.data()) != 0;
  design->Release();
  outcome->driverString = buffer.data();
  return true;
}

}  // namespace qorrun
