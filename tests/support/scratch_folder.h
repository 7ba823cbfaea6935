// A folder of its own for a test, removed with everything in it when the test is done.
#pragma once

#include <string>

namespace test_support {

class ScratchFolder {
 public:
  // A fresh folder in the system's temporary folder; with inMemory, in /dev/shm where there is
  // one (for tests that write a great deal). Throws when no folder can be made.
  explicit ScratchFolder(bool inMemory = false);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return folder_; }
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  // Writes a file with exactly these bytes; answers its path.
  std::string write(const std::string& name, const std::string& bytes) const;
  // The file's bytes, or "<missing>" when it does not exist.
  std::string bytes(const std::string& name) const;

 private:
  std::string folder_;
};

}  // namespace test_support
