// The host's file name check: turns a program's file name into the form the file primitives
// use, without touching the disk.
#include <string.h>
#include <cstdint>

#include <cstring>

#include "host/os/os_errors.h"
#include "host/os/os_file.h"

namespace {

constexpr size_t kResultSize = 260;  // 259 characters and the NUL

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

}  // namespace

extern "C" {

// Trailing blanks are dropped: names often come from fixed-length program fields padded with
// spaces, and the systems these programs come from ignore them too. A name whose last element
// is empty (it ends with '/') names a folder, not a file. flags is reserved (pass 0).
int32_t _drv_ChkName(const char* name, char* result, const char* defaultExtension,
                     int32_t /*flags*/) {
  if (!result) return host::kOsInvalidParameter;
  if (!name) return host::kOsBadName;
  size_t length = std::strlen(name);
  while (length > 0 && name[length - 1] == ' ') --length;
  if (length >= kResultSize) {
    host::osFailure(ENAMETOOLONG);  // recorded for the reason; the answer stays a bad name
    return host::kOsBadName;
  }
  if (length == 0 || name[length - 1] == '/') return host::kOsBadName;
  for (size_t i = 0; i < length; ++i) {
    if (isControl(static_cast<unsigned char>(name[i]))) return host::kOsBadName;
  }

  char checked[kResultSize];
  std::memcpy(checked, name, length);
  const char* lastElement = static_cast<const char*>(::memrchr(name, '/', length));
  lastElement = lastElement ? lastElement + 1 : name;
  const bool hasExtension = std::memchr(lastElement, '.', length - (lastElement - name)) != nullptr;
  if (defaultExtension && *defaultExtension && std::strcmp(defaultExtension, ".") != 0 &&
      !hasExtension) {
    const char* extension = defaultExtension[0] == '.' ? defaultExtension + 1 : defaultExtension;
    const size_t extensionLength = std::strlen(extension);
    if (length + 1 + extensionLength >= kResultSize) {
      host::osFailure(ENAMETOOLONG);
      return host::kOsBadName;
    }
    for (size_t i = 0; i < extensionLength; ++i) {
      if (isControl(static_cast<unsigned char>(extension[i]))) return host::kOsBadName;
    }
    checked[length++] = '.';
    std::memcpy(checked + length, extension, extensionLength);
    length += extensionLength;
  }
  checked[length] = '\0';
  std::memcpy(result, checked, length + 1);
  return 0;
}

}  // extern "C"
