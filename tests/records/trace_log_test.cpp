// The operation log as a program sees it: one line per statement, naming the operation and
// its error, in the order the statements ran; none for a declaration that asks for no trace.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/string_stack.h"
#include "host/trace_file.h"
#include "records_fixture.h"

namespace {

using namespace records_test;

// Set in a declaration's optionBits, this bit keeps that file's statements out of the log.
constexpr uint8_t kNoTraceOption = 0x02;

struct Logged {
  std::string file;
  std::string operation;
  std::string error;
  bool operator==(const Logged&) const = default;
};

// gtest prints entries through this operator when the comparison fails.
std::ostream& operator<<(std::ostream& out, const Logged& line) {
  return out << line.file << " " << line.operation << " " << line.error;
}

// The lines of the log: date, time, driver, file, operation, error=N, time=S.
std::vector<Logged> logged(const std::string& path) {
  std::ifstream in(path);
  std::vector<Logged> lines;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string date, time, driver;
    Logged entry;
    fields >> date >> time >> driver >> entry.file >> entry.operation >> entry.error;
    EXPECT_EQ(driver, "ASCII") << line;
    lines.push_back(entry);
  }
  return lines;
}

// Holds the global trace setting for one scope. Copying is deleted because a copy's destructor
// would clear the setting while the first object still needs it.
class GlobalTrace {
 public:
  explicit GlobalTrace(const std::string& path) { host::setGlobalTraceFile(path.c_str()); }
  ~GlobalTrace() { host::setGlobalTraceFile(nullptr); }
  GlobalTrace(const GlobalTrace&) = delete;
  GlobalTrace& operator=(const GlobalTrace&) = delete;
};

TEST(TraceLog, OneLinePerStatementWithItsNameAndError) {
  Scratch scratch;
  const std::string name = scratch.write("traced.txt", "one\r\ntwo\r\n");
  const std::string quiet = scratch.write("quiet.txt", "one\r\n");
  const std::string log = scratch.path("trace.log");
  // Declared after scratch, so the trace setting is cleared before scratch is destroyed.
  GlobalTrace trace(log);
  Declared file = declare(name);
  Declared untraced = declare(quiet);
  untraced->optionBits = kNoTraceOption;
  HostFile* f = file.get();

  Qor$FILE_OPEN(f, kReadWriteDenyWrite);
  Qor$FILE_OPEN(untraced.get(), kReadWriteDenyWrite);
  Qor$FILE_SETf(untraced.get());
  Qor$FILE_NEXT(f);  // no sequence yet
  Qor$FILE_SETf(f);
  // The file holds two records, so the third NEXT answers 33.
  for (int i = 0; i < 3; ++i) Qor$FILE_NEXT(f);
  // Pointer 99 lies past the file's 10 bytes, hence 33.
  Qor$FILE_GETfl(f, 99);
  setRecord(f, "three");
  Qor$FILE_ADD(f);
  Qor$FILE_POSITIONf(f);
  // Takes off the string stack the text that POSITION left there.
  popText();
  Qor$FILE_LOCKf(f);
  Qor$FILE_UNLOCK(f);
  Qor$FILE_CLOSE(f);
  Qor$FILE_CLOSE(untraced.get());
  // A statement on a closed file is still logged, here with error 37.
  Qor$FILE_EOF(f);

  // The names carry no overload suffix: SETf logs as SET, GETfl as GET.
  const Logged expected[] = {
      {name, "OPEN", "error=0"}, {name, "NEXT", "error=33"},  {name, "SET", "error=0"},
      {name, "NEXT", "error=0"}, {name, "NEXT", "error=0"},   {name, "NEXT", "error=33"},
      {name, "GET", "error=33"}, {name, "ADD", "error=0"},    {name, "POSITION", "error=0"},
      {name, "LOCK", "error=0"}, {name, "UNLOCK", "error=0"}, {name, "CLOSE", "error=0"},
      {name, "EOF", "error=37"},
  };
  EXPECT_EQ(logged(log), std::vector<Logged>(std::begin(expected), std::end(expected)));
}

}  // namespace
