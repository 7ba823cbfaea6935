// Host string descriptors and the host's string stack, as the runner reads them.
#include "tools/qorrun/host_texts.h"

#include "host/errors.h"
#include "host/string_stack.h"

namespace qorrun {

std::string hostStringBytes(const HostString& s) {
  if (s.text == nullptr) return {};
  if (s.length == -1) return std::string(s.text);
  if (s.length == -2) return std::string(s.text + 1, static_cast<unsigned char>(s.text[0]));
  if (s.length < 0) return {};
  return std::string(s.text, static_cast<size_t>(s.length));
}

std::string popHostText() {
  HostString entry{nullptr, 0};
  Qor$PopTemp(&entry);
  std::string text = hostStringBytes(entry);
  if (entry.text != nullptr) Qor$freestr(entry.text);
  return text;
}

std::string hostRefusal(int32_t code) {
  std::string text = std::to_string(code) + " " + Qor$ErrorText(code);
  const std::string reason = Qor$FILEERROR();
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

}  // namespace qorrun
