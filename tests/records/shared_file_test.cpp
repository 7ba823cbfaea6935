// A file shared with others (deny-none opens): what one handle appends, another handle's
// reads see at once, forwards, backwards and in BYTES, because such a file's length is asked
// of the host before every read.
#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/file_statements.h"
#include "records_fixture.h"

namespace {

using namespace records_test;

TEST(SharedFile, ReadsSeeWhatAnotherHandleAdds) {
  Scratch scratch;
  const std::string path = scratch.write("shared.txt", "");
  Declared writerFile = declare(path);
  Declared readerFile = declare(path);
  HostFile* writer = writerFile.get();
  HostFile* reader = readerFile.get();
  ASSERT_EQ(answer(Qor$FILE_SHARE(writer, kReadWriteDenyNone)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_SHARE(reader, kReadWriteDenyNone)).error, 0);

  ASSERT_EQ(answer(Qor$FILE_SETf(reader)).error, 0);
  EXPECT_EQ(read(reader, Qor$FILE_NEXT(reader)).error, 33);
  for (const char* line : {"one", "two", "three"}) {
    SCOPED_TRACE(line);
    setRecord(writer, line);
    ASSERT_EQ(answer(Qor$FILE_ADD(writer)).error, 0);
    // The reader stopped at the end of the file; the next NEXT finds the new line there.
    EXPECT_EQ(read(reader, Qor$FILE_NEXT(reader)), (Read{0, line}));
    EXPECT_EQ(read(reader, Qor$FILE_NEXT(reader)).error, 33);
  }
  setRecord(writer, "four");
  ASSERT_EQ(answer(Qor$FILE_ADD(writer)).error, 0);
  ASSERT_EQ(answer(Qor$FILE_SETf(reader)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_BYTES(reader)), (Answer{0, 23}));
  EXPECT_EQ(read(reader, Qor$FILE_PREV(reader)), (Read{0, "four"}));
  EXPECT_EQ(read(reader, Qor$FILE_GETfl(reader, 6)), (Read{0, "two"}));

  // A rewrite through one handle is what the other reads next.
  setRecord(reader, "TWO");
  ASSERT_EQ(answer(Qor$FILE_PUT(reader)).error, 0);
  EXPECT_EQ(read(writer, Qor$FILE_GETfl(writer, 6)), (Read{0, "TWO"}));
  EXPECT_EQ(answer(Qor$FILE_CLOSE(writer)).error, 0);
  EXPECT_EQ(answer(Qor$FILE_CLOSE(reader)).error, 0);
  EXPECT_EQ(scratch.bytes("shared.txt"), "one\r\nTWO\r\nthree\r\nfour\r\n");
}

}  // namespace
