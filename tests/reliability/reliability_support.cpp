// What the reliability tests share (see reliability_support.h).
#include "reliability_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "driver/registration.h"
#include "host/string_stack.h"

namespace reliability {

Declared::Declared(const std::string& name, uint32_t recordLength,
                   const std::string& driverString) {
  host::FileDeclaration declaration;
  declaration.name = name;
  declaration.recordLength = recordLength;
  declaration.driverString = driverString;
  declaration.attributeBits = 0x04;  // creation allowed
  declaration.driver = &Asc$DrvReg;
  file_ = host::newHostFile(declaration);
}

Declared::~Declared() {
  host::deleteHostFile(file_);
}

std::string Declared::record() const {
  std::string text(file_->hostRecordBuffer, file_->hostRecordLength);
  // With nothing but blanks the search gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased and the answer is empty.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void Declared::setRecord(const std::string& text) {
  // Blanks go in first so that a short text leaves no bytes of the record before it; a text longer
  // than the record is cut at its length.
  std::memset(file_->hostRecordBuffer, ' ', file_->hostRecordLength);
  std::memcpy(file_->hostRecordBuffer, text.data(),
              std::min<size_t>(text.size(), file_->hostRecordLength));
}

pid_t spawn(const std::function<int()>& body) {
  // Empties the stdio buffers before the fork, so the child has no copy of pending output to print
  // again.
  std::fflush(nullptr);
  const pid_t pid = fork();
  // _exit skips the destructors of the test's own objects, so a child cannot remove the scratch
  // folder its parent still uses.
  if (pid == 0) _exit(body());
  return pid;
}

int exitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by signal 9 answers 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string popText() {
  HostString text{nullptr, 0};
  Qor$PopTemp(&text);
  std::string answer = text.text ? std::string(text.text, static_cast<size_t>(text.length)) : "";
  if (text.text) Qor$freestr(text.text);
  return answer;
}

std::string diskBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> diskLines(const std::string& path, std::string* tail) {
  const std::string bytes = diskBytes(path);
  std::vector<std::string> lines;
  size_t from = 0;
  // For "AB\r\nCD" the marker is found at 2, "AB" is stored and from becomes 4, which leaves "CD"
  // as the tail.
  for (size_t end; (end = bytes.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(bytes.substr(from, end - from));
  }
  if (tail) *tail = bytes.substr(from);
  return lines;
}

}  // namespace reliability
