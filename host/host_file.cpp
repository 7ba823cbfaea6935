// File declarations of the host: a program's declaration turned into the HostFile the driver
// sees. What a HostFile points at (its texts, record buffer and layout) lives in a companion
// object kept in a side table keyed by the HostFile's address, so the shared record itself
// stays exactly what the driver expects.
#include "host/host_file.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "host/operations.h"

namespace {

// The default layout's one field, covering the whole record.
constexpr const char* kDefaultFieldLabel = "Line";

struct Companion {
  std::string name;
  std::string driverString;
  std::string owner;
  std::unique_ptr<char[]> record;
  std::shared_ptr<const RecordLayout> layout;
};

struct Companions {
  std::mutex lock;
  std::unordered_map<const HostFile*, std::unique_ptr<Companion>> byFile;
};

Companions& companions() {
  static Companions table;
  return table;
}

// The real length, not -1: a declared text keeps every byte it was given. std::string keeps a
// NUL after its bytes all the same.
HostString hostString(std::string& text) {
  return HostString{text.data(), static_cast<int32_t>(text.size())};
}

}  // namespace

namespace host {

HostFile* newHostFile(const FileDeclaration& declaration) {
  auto companion = std::make_unique<Companion>();
  companion->name = declaration.name;
  companion->driverString = declaration.driverString;
  companion->owner = declaration.owner;
  // At least one byte, so that even an empty record has a buffer address.
  const size_t bufferSize = declaration.recordLength ? declaration.recordLength : 1;
  companion->record.reset(new char[bufferSize]);
  std::fill_n(companion->record.get(), bufferSize, ' ');
  companion->layout = declaration.layout;
  if (!companion->layout) {
    LayoutBuilder builder;
    builder.string(kDefaultFieldLabel, declaration.recordLength);
    companion->layout = builder.build();
  }

  // The driver reads and writes controlBlock as an atomic word, which must be naturally
  // aligned although the record is byte-packed: the field comes first, and the heap aligns
  // every block for any fundamental type.
  static_assert(offsetof(HostFile, controlBlock) == 0 &&
                __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignof(Drv_FCB*));
  auto* file = new HostFile{};
  file->controlBlock = nullptr;
  file->declaredName = hostString(companion->name);
  file->driverOptions = hostString(companion->driverString);
  file->ownerText = hostString(companion->owner);
  file->hostRecordBuffer = companion->record.get();
  file->hostRecordLength = declaration.recordLength;
  file->recordLayout = companion->layout.get();
  file->attributeBits = declaration.attributeBits;
  file->optionBits = declaration.optionBits;
  file->keepRegistered = declaration.keepRegistered;
  file->driver = declaration.driver;
  file->activeMode = -1;

  Companions& table = companions();
  std::lock_guard<std::mutex> guard(table.lock);
  table.byFile.emplace(file, std::move(companion));
  return file;
}

void deleteHostFile(HostFile* file) {
  if (!file) return;
  Companions& table = companions();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.byFile.count(file) == 0) return;  // not made by newHostFile: not ours to end
  }
  // The driver runs without the table's lock: it may call back into the host.
  if (file->controlBlock && file->driver && file->driver->entryAddress) {
    Slot slots[1] = {0};
    file->driver->entryAddress(op::RELEASE, file, slots);
  }
  std::unique_ptr<Companion> companion;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.byFile.find(file);
    companion = std::move(found->second);
    table.byFile.erase(found);
  }
  delete file;
}

}  // namespace host
