// Whole-file operations on files that are open: REMOVE, RENAME and CREATE refuse (5) a file
// that another declaration or another process holds open, whatever its sharing code, and COPY
// refuses a target that is open anywhere, the program's own open file included; the holder
// keeps writing to the file its name leads to. An open that finds its name changed under it
// (between getting its descriptor and recording its sharing) opens the name again. Names reach
// the host as the name check leaves them.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/file_statements.h"
#include "host/os/os_calls.h"
#include "reliability_support.h"

namespace reliability {
namespace {

constexpr int32_t kReadOnlyDenyWrite = 0x20;

int32_t removeFile(Declared& file) {
  Qor$FILE_REMOVE(file.get());
  return Qor$ERRORCODE();
}
int32_t createFile(Declared& file) {
  Qor$FILE_CREATE(file.get());
  return Qor$ERRORCODE();
}
int32_t renameFile(Declared& file, const std::string& target) {
  Qor$FILE_RENAME(file.get(), target.c_str());
  return Qor$ERRORCODE();
}
int32_t copyFile(Declared& file, const std::string& target) {
  Qor$FILE_COPY(file.get(), target.c_str());
  return Qor$ERRORCODE();
}
int32_t add(Declared& file, const char* text) {
  file.setRecord(text);
  Qor$FILE_ADD(file.get());
  return Qor$ERRORCODE();
}

class OpenFiles : public ::testing::Test {
 protected:
  ScratchFolder folder_;
  std::string held_ = folder_.write("held.txt", "HELD\r\n");
  std::string other_ = folder_.write("other.txt", "OTHER\r\n");
};

TEST_F(OpenFiles, AFileAnotherDeclarationHoldsOpenIsNeitherRemovedNorRenamedNorReplaced) {
  for (const int32_t mode : {kReadWriteDenyAll, kReadWriteDenyWrite, kReadWriteDenyNone,
                             kReadOnlyDenyNone, kReadOnlyDenyWrite}) {
    SCOPED_TRACE("held with mode " + std::to_string(mode));
    Declared holder(held_);
    Declared byName(held_);
    Declared source(other_);
    Qor$FILE_OPEN(holder.get(), mode);
    ASSERT_EQ(Qor$ERRORCODE(), 0);
    EXPECT_EQ(removeFile(byName), kIoFailure);
    EXPECT_EQ(renameFile(byName, folder_.path("moved.txt")), kIoFailure);
    EXPECT_EQ(copyFile(source, held_), kIoFailure);
    EXPECT_EQ(createFile(byName), kIoFailure);
    EXPECT_EQ(folder_.bytes("held.txt"), "HELD\r\n");
    EXPECT_EQ(folder_.bytes("moved.txt"), "<missing>");
    if ((mode & 3) != 0) {  // the holder's lines still reach the file its name leads to
      EXPECT_EQ(add(holder, "LATER"), 0);
      Qor$FILE_CLOSE(holder.get());
      EXPECT_EQ(folder_.bytes("held.txt"), "HELD\r\nLATER\r\n");
      folder_.write("held.txt", "HELD\r\n");
    }
    Qor$FILE_CLOSE(holder.get());
  }
  // Closed, the file can be replaced, renamed and removed again.
  Declared byName(held_);
  Declared source(other_);
  EXPECT_EQ(copyFile(source, held_), 0);
  EXPECT_EQ(folder_.bytes("held.txt"), "OTHER\r\n");
  EXPECT_EQ(createFile(byName), 0);
  EXPECT_EQ(folder_.bytes("held.txt"), "");
  EXPECT_EQ(renameFile(byName, folder_.path("moved.txt")), 0);
  Declared moved(folder_.path("moved.txt"));
  EXPECT_EQ(removeFile(moved), 0);
  EXPECT_EQ(folder_.bytes("moved.txt"), "<missing>");
}

TEST_F(OpenFiles, ACopyOntoTheProgramsOwnOpenFileIsRefused) {
  Declared file(held_);
  Qor$FILE_OPEN(file.get(), kReadWriteDenyNone);
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(copyFile(file, held_), kIoFailure);  // onto itself
  Declared source(other_);
  EXPECT_EQ(copyFile(source, held_), kIoFailure);
  // Its own file as the source is fine.
  EXPECT_EQ(copyFile(file, folder_.path("copy.txt")), 0);
  EXPECT_EQ(folder_.bytes("copy.txt"), "HELD\r\n");
  EXPECT_EQ(add(file, "MINE"), 0);
  Qor$FILE_CLOSE(file.get());
  EXPECT_EQ(folder_.bytes("held.txt"), "HELD\r\nMINE\r\n");
  EXPECT_EQ(copyFile(file, held_), 0);  // onto itself, closed: nothing changes
  EXPECT_EQ(folder_.bytes("held.txt"), "HELD\r\nMINE\r\n");
}

TEST_F(OpenFiles, AFileAnotherProcessHoldsOpenIsNeitherRemovedNorRenamedNorReplaced) {
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    Declared holder(held_);
    Qor$FILE_OPEN(holder.get(), kReadOnlyDenyNone);
    const char opened = Qor$ERRORCODE() == 0 ? 'o' : 'x';
    char go = 0;
    if (write(toParent[1], &opened, 1) != 1 || read(toChild[0], &go, 1) != 1) _exit(2);
    Qor$FILE_CLOSE(holder.get());
    _exit(0);
  }
  char opened = 0;
  ASSERT_EQ(read(toParent[0], &opened, 1), 1);
  EXPECT_EQ(opened, 'o');
  Declared byName(held_);
  Declared source(other_);
  EXPECT_EQ(removeFile(byName), kIoFailure);
  EXPECT_EQ(renameFile(byName, folder_.path("moved.txt")), kIoFailure);
  EXPECT_EQ(copyFile(source, held_), kIoFailure);
  EXPECT_EQ(createFile(byName), kIoFailure);
  EXPECT_EQ(folder_.bytes("held.txt"), "HELD\r\n");
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(removeFile(byName), 0);  // the other process has closed it
  for (int end : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(end);
}

// The file behind a name is replaced after an open got its descriptor and before it recorded
// its sharing (forced through the call table): the open notices and opens the new file, so
// that its lines do not go to the deleted one.
TEST_F(OpenFiles, AnOpenWhoseNameChangedUnderItOpensTheNameAgain) {
  static std::string replacement;
  static std::string name;
  static int replacements;
  replacement = other_;
  name = held_;
  replacements = 0;
  host::osCalls().fstat = [](int fd, struct stat* status) {
    if (replacements++ == 0) host::realOsCalls().rename(replacement.c_str(), name.c_str());
    return host::realOsCalls().fstat(fd, status);
  };
  Declared file(held_);
  Qor$FILE_OPEN(file.get(), kReadWriteDenyNone);
  host::osCalls().fstat = host::realOsCalls().fstat;
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(replacements > 0, true);
  Qor$FILE_SETf(file.get());
  Qor$FILE_NEXT(file.get());
  EXPECT_EQ(file.record(), "OTHER");
  EXPECT_EQ(add(file, "LATER"), 0);
  Qor$FILE_CLOSE(file.get());
  EXPECT_EQ(folder_.bytes("held.txt"), "OTHER\r\nLATER\r\n");
}

// A target padded with blanks (a fixed-length program field) names the file an OPEN of the
// same padded name reaches.
TEST_F(OpenFiles, TargetsAreUsedAsTheNameCheckLeavesThem) {
  Declared source(other_);
  EXPECT_EQ(copyFile(source, folder_.path("copy.txt") + "   "), 0);
  EXPECT_EQ(folder_.bytes("copy.txt"), "OTHER\r\n");
  Declared copy(folder_.path("copy.txt") + "   ");
  EXPECT_EQ(renameFile(copy, folder_.path("renamed.txt") + "  "), 0);
  EXPECT_EQ(folder_.bytes("renamed.txt"), "OTHER\r\n");
  Declared renamed(folder_.path("renamed.txt") + "  ");
  Qor$FILE_OPEN(renamed.get(), kReadWriteDenyNone);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  Qor$FILE_CLOSE(renamed.get());
  EXPECT_EQ(copyFile(source, ""), 45);
  EXPECT_EQ(renameFile(source, "   "), 45);
}

}  // namespace
}  // namespace reliability
