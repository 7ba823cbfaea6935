// File declarations turned into HostFiles, their end, and loading drivers by library name.
#include "host/host_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/driver_loader.h"
#include "recording_driver.h"

namespace {

// These tests follow a HostFile from its declaration to its deletion, then check how driver
// records are validated, registered, found by name and loaded from a library. A new file copies
// the texts of its declaration and shares the layout, so the declaration may change or go away
// afterwards. Deletion calls the driver only for a file that has a control block, which the
// recording driver makes visible. The loading tests need the built libraries and are skipped when
// their folder is not given.
std::string textOf(const HostString& text) {
  return std::string(text.text, static_cast<size_t>(text.length));
}

class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::reset();
    Qor$StackClear();
  }
  DrvReg driver_ = recording::registration("HOSTFILETEST");
};

TEST_F(HostFileTest, NewHostFileCopiesTheDeclaration) {
  host::FileDeclaration declaration;
  // The length 9 counts the zero byte in the middle; without it the name would end after "de".
  declaration.name = std::string("de\0mo.txt", 9);  // every byte is kept
  declaration.driverString = "/CLIP=on";
  declaration.owner = "CLERK";
  declaration.recordLength = 12;
  declaration.attributeBits = 0x24;
  declaration.optionBits = 0x02;
  declaration.keepRegistered = 1;
  declaration.driver = &driver_;
  HostFile* file = host::newHostFile(declaration);
  declaration.name = "changed";  // the file holds its own copies

  EXPECT_EQ(textOf(file->declaredName), std::string("de\0mo.txt", 9));
  EXPECT_EQ(textOf(file->driverOptions), "/CLIP=on");
  EXPECT_EQ(textOf(file->ownerText), "CLERK");
  EXPECT_EQ(+file->hostRecordLength, 12u);
  // The record buffer starts as spaces over its whole length, not as zero bytes.
  EXPECT_EQ(std::string(file->hostRecordBuffer, 12), std::string(12, ' '));
  EXPECT_EQ(+file->attributeBits, 0x24);
  EXPECT_EQ(+file->optionBits, 0x02);
  EXPECT_EQ(+file->keepRegistered, 1);
  EXPECT_EQ(+file->driver, &driver_);
  // A new file is not open, and -1 marks that no mode is active.
  EXPECT_EQ(+file->activeMode, -1);
  EXPECT_EQ(+file->controlBlock, nullptr);
  EXPECT_EQ(+file->keyObjects, nullptr);
  EXPECT_EQ(+file->hostKeyCount, 0);
  host::deleteHostFile(file);
}

TEST_F(HostFileTest, WithoutALayoutTheRecordIsOneStringField) {
  host::FileDeclaration declaration;
  declaration.recordLength = 80;
  HostFile* file = host::newHostFile(declaration);
  const ClassDesc desc(file->recordLayout, 0);
  // The count leaves out position 0, the group for the record, so one field means the single
  // string of 80 bytes at position 1.
  ASSERT_EQ(desc.NFields(), 1u);
  EXPECT_EQ(desc.Field(0)->type, field_type::group);
  EXPECT_EQ(desc.Field(0)->memberCount, 1u);
  EXPECT_EQ(desc.Field(0)->elementSize, 80u);
  EXPECT_EQ(desc.Field(1)->type, field_type::string);
  EXPECT_EQ(desc.Field(1)->offset, 0u);
  EXPECT_EQ(desc.Field(1)->elementSize, 80u);
  EXPECT_STREQ(desc.Field(1)->label, "Line");
  host::deleteHostFile(file);
}

TEST_F(HostFileTest, AGivenLayoutLivesAsLongAsTheFile) {
  host::FileDeclaration declaration;
  {
    LayoutBuilder builder;
    builder.string("FIRST", 4);
    builder.string("SECOND", 6);
    // The builder ends with this scope, so the labels read later must belong to the layout itself.
    declaration.layout = builder.build();
  }
  declaration.recordLength = 10;
  HostFile* file = host::newHostFile(declaration);
  declaration.layout.reset();  // the file's reference is the last one now
  const ClassDesc desc(file->recordLayout, 0);
  ASSERT_EQ(desc.NFields(), 2u);
  EXPECT_STREQ(desc.Field(2)->label, "SECOND");
  host::deleteHostFile(file);
}

TEST_F(HostFileTest, DeleteReleasesThroughTheDriverOnlyWhenThereIsAControlBlock) {
  host::FileDeclaration declaration;
  declaration.driver = &driver_;
  HostFile* plain = host::newHostFile(declaration);
  host::deleteHostFile(plain);
  EXPECT_TRUE(recording::calls.empty());

  Drv_FCB block{};
  HostFile* bound = host::newHostFile(declaration);
  // The control block is what makes the delete call the driver; the plain file above had the same
  // driver and caused no call.
  bound->controlBlock = &block;
  host::deleteHostFile(bound);
  ASSERT_EQ(recording::calls.size(), 1u);
  EXPECT_EQ(recording::calls[0].code, 104);
  // The file is already deleted here, so its address is only compared and not followed.
  EXPECT_EQ(recording::calls[0].file, bound);
  EXPECT_EQ(recording::calls[0].slots[0], 0);

  host::deleteHostFile(nullptr);
  // This object lives on the stack. It has a block and a driver, so only the check for files made
  // by newHostFile keeps it from being released and freed.
  HostFile foreign{};  // not made by newHostFile: left alone
  foreign.controlBlock = &block;
  foreign.driver = &driver_;
  host::deleteHostFile(&foreign);
  EXPECT_EQ(recording::calls.size(), 1u);
}

TEST(DriverLoader, ChecksTheRegistrationRecord) {
  DrvReg good = recording::registration("GOOD");
  EXPECT_EQ(host::registrationProblem(&good), nullptr);
  DrvReg unterminated = good;
  // Every byte of the name is filled, so no terminating zero is left and reading it as a text
  // would run past the field.
  std::memset(unterminated.driverName, 'X', sizeof unterminated.driverName);
  EXPECT_NE(host::registrationProblem(&unterminated), nullptr);
  DrvReg noEntry = good;
  noEntry.entryAddress = nullptr;
  EXPECT_NE(host::registrationProblem(&noEntry), nullptr);
  EXPECT_NE(host::registrationProblem(nullptr), nullptr);

  // A record that fails the check is never registered.
  std::memcpy(noEntry.driverName, "NOENTRYDRIVER", 14);
  // The name copied above is 13 letters and a zero, so it is well formed and the null entry
  // address is the only reason for refusal.
  host::registerDriver(&noEntry);
  EXPECT_EQ(host::findDriver("NOENTRYDRIVER"), nullptr);
}

TEST(DriverLoader, RegistryFindsDriversByNameWithoutRegardToCase) {
  // The registry keeps the records for the rest of the process.
  static DrvReg first = recording::registration("LOADERTEST");
  static DrvReg second = recording::registration("LoaderTest");
  host::registerDriver(&first);
  EXPECT_EQ(host::findDriver("loadertest"), &first);
  host::registerDriver(&second);  // the same name: the later registration wins
  EXPECT_EQ(host::findDriver("LOADERTEST"), &second);
  // A name one letter shorter or longer must not match, so the whole name is compared and not just
  // a prefix.
  EXPECT_EQ(host::findDriver("LOADERTES"), nullptr);
  EXPECT_EQ(host::findDriver("LOADERTESTX"), nullptr);
  EXPECT_EQ(host::findDriver(nullptr), nullptr);
}

class LoadDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("QOR_BIN_DIR");
    // A skip in SetUp also keeps the test body from running, so folder_ is never used while empty.
    if (!folder) GTEST_SKIP() << "QOR_BIN_DIR names the folder of the built libraries";
    folder_ = folder;
  }
  std::string folder_;
};

TEST_F(LoadDriver, LoadsTheTextDriversRegistration) {
  std::string error;
  const DrvReg* registration = host::loadDriver(folder_ + "/libqorasc.so", "Asc$DrvReg", &error);
  ASSERT_NE(registration, nullptr) << error;
  EXPECT_STREQ(registration->driverName, "ASCII");
  EXPECT_NE(+registration->entryAddress, nullptr);
  // Loading also registers the driver, so it can be found by name without a separate call.
  EXPECT_EQ(host::findDriver("ASCII"), registration);
}

TEST_F(LoadDriver, ExplainsWhyALibraryOrRecordCannotBeUsed) {
  std::string error;
  const std::string missing = folder_ + "/libnosuchdriver.so";
  EXPECT_EQ(host::loadDriver(missing, "Asc$DrvReg", &error), nullptr);
  EXPECT_NE(error.find(missing), std::string::npos) << error;

  error.clear();
  // Here the library is the one that exists and the record is missing, so the message must name
  // the record instead of the path.
  EXPECT_EQ(host::loadDriver(folder_ + "/libqorrun.so", "No$SuchRecord", &error), nullptr);
  EXPECT_NE(error.find("No$SuchRecord"), std::string::npos) << error;
  // The error text is optional; a caller that passes null still gets null back as the sign of
  // failure.
  EXPECT_EQ(host::loadDriver(missing, "Asc$DrvReg", nullptr), nullptr);
}

}  // namespace
