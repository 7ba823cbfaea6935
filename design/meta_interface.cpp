// The design-time interface object and its factory.
#include "design/meta_interface.h"

#include "base/error_codes.h"
#include "design/import.h"
#include "driver/block_services.h"
#include "host/errors.h"
#include "host/os/memory.h"

namespace {

// Answers the design-time calls by passing most of them on: reference counting goes to
// ThreadedCInterface, and the driver string calls go through the builder's slot table with the
// builder as first argument. DescribeFile does more itself, making sure the file has a control
// block before the import works on it.
constexpr int32_t kFileDescriptionService = 1;

}  // namespace

AscMetaInterface::AscMetaInterface(AscDrvStrBuilder* window) : builder(window) {}

AscMetaInterface::~AscMetaInterface() {
  builder->slots->Release(builder);
}

void* AscMetaInterface::operator new(size_t size) noexcept {
  return _malloc(size);
}

void AscMetaInterface::operator delete(void* memory) noexcept {
  _free(memory);
}

int32_t AscMetaInterface::Link() {
  // The qualified name is needed: a plain Release or Link here would call this override again
  // without end.
  return ThreadedCInterface::Link();
}

int32_t AscMetaInterface::Release() {
  return ThreadedCInterface::Release();
}

int32_t AscMetaInterface::GetUsage() {
  return ThreadedCInterface::GetUsage();
}

uint8_t AscMetaInterface::Supports(int32_t service) {
  if (service == kFileDescriptionService) return 1;
  return builder->slots->Supports(builder, service);
}

void AscMetaInterface::DescribeFile(HostFile* file) {
  // Clears what an earlier call left behind, so that an error seen afterwards belongs to this
  // call.
  Qor$clearerror();
  if (file == nullptr) {
    Qor$seterror(kBadName);
    return;
  }
  int32_t error = prepareControlBlock(file);
  if (error == 0) {
    Drv_FCB* block = file->controlBlock;
    // A file that is already open is refused before the import touches its block.
    error = (block->stateFlags & state::open) != 0 ? kFileOpen : ImportTextFile(block);
  }
  // -1 means the failure has been reported already; setting it here would overwrite that report.
  if (error != 0 && error != -1) {
    Qor$seterror(error);
    Qor$SetErrorFile(file);
  }
}

uint8_t AscMetaInterface::EditDriverString(uint32_t size, char* buffer) {
  return builder->slots->EditDriverString(builder, size, buffer);
}

const char* AscMetaInterface::FilePattern() {
  return builder->slots->FilePattern(builder);
}

const char* AscMetaInterface::FileTypeName() {
  return builder->slots->FileTypeName(builder);
}

AscMetaInterface* AscMetaInterfaceFactory() {
  AscDrvStrBuilder* builder = NewAscDrvStrBuilder();
  if (builder == nullptr) return nullptr;
  auto* object = new AscMetaInterface(builder);
  // The builder would otherwise be lost with its only reference.
  if (object == nullptr) builder->slots->Release(builder);
  return object;
}
