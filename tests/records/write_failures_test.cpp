// Writes that cannot or must not happen: on a file opened for reading only every write
// statement answers 5 and the file keeps every byte; an append that fails part way leaves
// nothing of its line in the file.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/os/fault_injection.h"
#include "records_fixture.h"

namespace {

using namespace records_test;

constexpr int32_t kIoFailure = 5;

TEST(ReadOnlyOpen, EveryWriteAnswers5AndTheFileKeepsItsBytes) {
  const std::string original = "one\r\ntwo\r\nthree\r\n";
  const std::pair<const char*, std::function<EntryResult(HostFile*)>> writes[] = {
      {"ADD", [](HostFile* f) { return Qor$FILE_ADD(f); }},
      {"ADD length", [](HostFile* f) { return Qor$FILE_ADDl(f, 2); }},
      {"APPEND", [](HostFile* f) { return Qor$FILE_APPEND(f); }},
      {"APPEND length", [](HostFile* f) { return Qor$FILE_APPENDl(f, 2); }},
      {"PUT", [](HostFile* f) { return Qor$FILE_PUT(f); }},
      {"PUT pointer", [](HostFile* f) { return Qor$FILE_PUTp(f, 6); }},
      {"PUT pointer length", [](HostFile* f) { return Qor$FILE_PUTpl(f, 6, 2); }},
      {"PUT pointer length 0 (cut)", [](HostFile* f) { return Qor$FILE_PUTpl(f, 6, 0); }},
      {"EMPTY", [](HostFile* f) { return Qor$FILE_EMPTY(f); }},
  };
  for (const int32_t mode : {kReadOnlyDenyWrite, 0x40, 0x00}) {
    Scratch scratch;
    Declared file = declare(scratch.write("ro.txt", original));
    HostFile* f = file.get();
    ASSERT_EQ(answer(Qor$FILE_OPEN(f, mode)).error, 0);
    for (const auto& [name, write] : writes) {
      SCOPED_TRACE(testing::Message() << name << ", mode 0x" << std::hex << mode);
      ASSERT_EQ(read(f, Qor$FILE_GETfl(f, 6)), (Read{0, "two"}));
      setRecord(f, "NEW");
      EXPECT_EQ(answer(write(f)).error, kIoFailure);
      EXPECT_EQ(record(f), "NEW");
      EXPECT_EQ(answer(Qor$FILE_FLUSH(f)).error, 0);
      EXPECT_EQ(scratch.bytes("ro.txt"), original);
    }
    EXPECT_EQ(answer(Qor$FILE_CLOSE(f)).error, 0);
    EXPECT_EQ(scratch.bytes("ro.txt"), original);
  }
}

// An appended line that the host stores only part of is taken back whole. Shared files append
// at the length the host reports, so a stray part would run into the next line; otherwise it
// would stay as a last record nobody wrote.
TEST(FailedAppend, LeavesNothingOfItsLineBehind) {
  struct Case {
    const char* name;
    int32_t mode;
    const char* driverString;
    std::vector<const char*> lines;
    size_t failingLine;  // its one write stores only half of it
    uint64_t failingWrite;
    std::string stored;
  } cases[] = {
      {"shared", kReadWriteDenyNone, "", {"first", "second"}, 0, 1, "second\r\n"},
      {"pass-through", kReadWriteDenyWrite, "/QUICKSCAN=OFF", {"zero", "first"}, 1, 2, "zero\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    Declaration declaration;
    declaration.path = scratch.write("f.txt", "");
    declaration.driverString = c.driverString;
    Declared file = declare(declaration);
    HostFile* f = file.get();
    ASSERT_EQ(answer(Qor$FILE_OPEN(f, c.mode)).error, 0);
    {
      host::FaultInjector injector;
      injector.shortWrite(c.failingWrite);
      for (size_t i = 0; i < c.lines.size(); ++i) {
        setRecord(f, c.lines[i]);
        EXPECT_EQ(answer(Qor$FILE_ADD(f)).error, i == c.failingLine ? kIoFailure : 0) << c.lines[i];
      }
      EXPECT_EQ(injector.faultsInjected(), 1u);
    }
    EXPECT_EQ(answer(Qor$FILE_CLOSE(f)).error, 0);
    EXPECT_EQ(scratch.bytes("f.txt"), c.stored);
  }
}

}  // namespace
