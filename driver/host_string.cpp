// Host string lengths resolved to plain (address, length) texts.
#include "driver/host_string.h"

#include <cstring>

#include "host/os/memory.h"
#include "host/texts.h"

HostString plainHostText(const HostString& text) {
  if (!text.text) return {nullptr, 0};
  if (text.length == -1) return {text.text, static_cast<int32_t>(std::strlen(text.text))};
  // The unsigned cast keeps a length byte above 127 positive: 0xC8 gives 200, where a signed char
  // would give -56.
  if (text.length == -2) return {text.text + 1, static_cast<unsigned char>(text.text[0])};
  if (text.length < 0) return {nullptr, 0};
  return text;
}

bool copyHostText(const HostString& source, char** copy) {
  *copy = _drv_MakeCSTRING(source.text, source.length);
  // A null copy is a failure only if the source resolves to an address; an empty text still has
  // one, so its copy must exist too.
  return *copy || !plainHostText(source).text;
}

char* copyBytes(const char* source, uint32_t size) {
  auto* copy = static_cast<char*>(_malloc(size > 0 ? size : 1));
  if (copy != nullptr && size > 0) std::memcpy(copy, source, size);
  return copy;
}
