// Scratch folders of the tests (see scratch_folder.h).
#include "support/scratch_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

ScratchFolder::ScratchFolder(bool inMemory) {
  const std::filesystem::path base = inMemory && std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  std::string pattern = (base / "qorasc-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
  folder_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string ScratchFolder::write(const std::string& name, const std::string& bytes) const {
  // Earlier contents are dropped, and the stream closes on return, so the bytes are handed to the
  // system before the caller opens the file.
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out << bytes;
  return path(name);
}

std::string ScratchFolder::bytes(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  // Keeps a file that cannot be opened apart from an empty one, which answers "".
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_support
