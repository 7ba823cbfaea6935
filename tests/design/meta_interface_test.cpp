// The design-time interface object as the development environment reaches it: through the
// registration record's factory and the slot-ordered interface only.
#include "design/meta_interface.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "design/builder_window.h"
#include "design/design_interface.h"
#include "driver/registration.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/host_file.h"
#include "host/os/fault_injection.h"
#include "host/ui/front_end.h"

namespace {

using host::ScriptedEvent;

// Tests the object made by the registration record's designFactory: its reference count, the
// services it answers for, the builder it runs and DescribeFile, which gives a file its control
// block or refuses an open one. This helper hands a test one reference, which the test gives back
// with Release. When the factory answers null, the null comes through designInterfaceOf unchanged.
// DescribeFile reports through the shared error code, so the tests read Qor$ERRORCODE straight
// after the call.
DesignInterface* newDesignObject() {
  return designInterfaceOf(Asc$DrvReg.designFactory());
}

// designInterfaceOf must give the same pointer as the language's own conversion to the base class.
// The builder already exists when the factory returns, with COUNT 0, which means one reference.
TEST(DesignInterface, IsTheFactorysObjectAtItsOwnAddress) {
  AscMetaInterface* object = Asc$DrvReg.designFactory();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(designInterfaceOf(object), static_cast<DesignInterface*>(object));
  EXPECT_EQ(object->builder->COUNT, 0u);
  EXPECT_EQ(designInterfaceOf(object)->Release(), 0);
}

// The object owns its builder, so the caller releases the design object alone and never the
// builder.
TEST(DesignInterface, CountsReferencesAndFreesItsBuilderWithTheLastOne) {
  DesignInterface* design = newDesignObject();
  ASSERT_NE(design, nullptr);
  EXPECT_EQ(design->GetUsage(), 1);
  EXPECT_EQ(design->Link(), 2);
  EXPECT_EQ(design->Release(), 1);
  EXPECT_EQ(design->GetUsage(), 1);
  EXPECT_EQ(design->Release(), 0);  // object and builder gone: the leak check would see either
}

TEST(DesignInterface, SupportsDescriptionAndBuilderOnly) {
  DesignInterface* design = newDesignObject();
  ASSERT_NE(design, nullptr);
  for (int32_t service : {1, 2}) EXPECT_EQ(design->Supports(service), 1) << service;
  // 258 is 256 + 2, so its low byte equals a supported service; the whole number has to be
  // compared.
  for (int32_t service : {0, 3, -1, 258}) EXPECT_EQ(design->Supports(service), 0) << service;
  EXPECT_STREQ(design->FilePattern(), "*.txt;*.doc");
  EXPECT_STREQ(design->FileTypeName(), "Text Files");
  design->Release();
}

TEST(DesignInterface, EditDriverStringRunsTheBuilder) {
  DesignInterface* design = newDesignObject();
  ASSERT_NE(design, nullptr);
  char buffer[64] = "/TAB=4";
  host::useScriptedFrontEnd(
      {ScriptedEvent::uncheck(builder_control::clip), ScriptedEvent::press(builder_control::ok)});
  EXPECT_EQ(design->EditDriverString(sizeof buffer, buffer), 1);
  EXPECT_STREQ(buffer, "/CLIP=OFF /TAB=4 ");

  // The second run starts from the text the first one wrote. Checking CLIP again would shorten it
  // to "/TAB=4 ", so a write despite Cancel would show. The comparison covers all 64 bytes, not
  // just the text.
  char before[64];
  std::memcpy(before, buffer, sizeof buffer);
  host::useScriptedFrontEnd(
      {ScriptedEvent::check(builder_control::clip), ScriptedEvent::press(builder_control::cancel)});
  EXPECT_EQ(design->EditDriverString(sizeof buffer, buffer), 0);
  EXPECT_EQ(std::memcmp(buffer, before, sizeof buffer), 0);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  design->Release();
}

// Refuses one allocation per turn until a turn gets by without a refusal. Two allocations, for
// instance, mean null for nth 1 and 2 and an object for nth 3. Unlike editing a string, creation
// may not go on after a refusal: every one must give null.
TEST(DesignInterface, FactoryAnswersNullAndLeaksNothingWhenMemoryIsRefused) {
  for (uint64_t nth = 1;; ++nth) {
    host::FaultInjector injector;
    injector.failAllocation(nth);
    DesignInterface* design = newDesignObject();
    if (injector.faultsInjected() == 0) {
      ASSERT_NE(design, nullptr);
      EXPECT_EQ(design->Release(), 0);
      EXPECT_GE(nth, 3u);  // the builder and the object each took one
      break;
    }
    EXPECT_EQ(design, nullptr) << "allocation " << nth;
  }
}

// A text file in a fresh folder, declared to the driver linked into this program.
class DescribeFileTest : public ::testing::Test {
 protected:
  // mkdtemp writes the folder's name over the X's, so it needs a writable array. The stream is a
  // temporary and closes at the end of its statement, so the text is on disk before the file is
  // declared. The file is declared but not opened here.
  void SetUp() override {
    char folder[] = "/tmp/design-describe-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/lines.txt";
    std::ofstream(path_) << "one\r\ntwo\r\n";
    host::FileDeclaration declaration;
    declaration.name = path_;
    declaration.recordLength = 40;
    declaration.driver = &Asc$DrvReg;
    file_ = host::newHostFile(declaration);
    design_ = newDesignObject();
    ASSERT_NE(design_, nullptr);
  }

  // The folder goes last because rmdir removes only an empty one. The design object is tested for
  // null because this also runs when SetUp stopped early.
  void TearDown() override {
    if (design_ != nullptr) design_->Release();
    host::deleteHostFile(file_);
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
  }

  std::string folder_;
  std::string path_;
  HostFile* file_ = nullptr;
  DesignInterface* design_ = nullptr;
};

TEST_F(DescribeFileTest, GivesAFileWithoutControlBlockTheOneLineLayout) {
  ASSERT_EQ(file_->controlBlock, nullptr);
  // Planting an error makes the 0 below meaningful: DescribeFile must have cleared the code
  // itself.
  Qor$seterror(5);  // an old error is cleared first
  design_->DescribeFile(file_);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  Drv_FCB* block = file_->controlBlock;
  ASSERT_NE(block, nullptr);
  // Packed records: their fields are compared as copies.
  ASSERT_EQ(uint32_t{block->fieldCount}, 1u);
  EXPECT_STREQ(block->fields[0].name, "Line");
  EXPECT_EQ(block->fields[0].type, field_type::string);
  // The size is 255 although the file was declared with a record length of 40, so the layout does
  // not follow the declaration.
  EXPECT_EQ(uint32_t{block->fields[0].size}, 255u);
  EXPECT_NE(block->attributes & attribute::createAllowed, 0);
  EXPECT_STREQ(block->fileName, path_.c_str());
}

// Opening gives the file a control block of its own. Its address, field list, field count and
// attributes are noted before the refused call and must be the same after it, because the open
// file is still using them.
TEST_F(DescribeFileTest, RefusesAnOpenFileAndLeavesItsControlBlock) {
  Qor$FILE_OPEN(file_, 0x22);
  ASSERT_EQ(Qor$ERRORCODE(), 0) << Qor$ERROR();
  Drv_FCB* block = file_->controlBlock;
  ASSERT_NE(block, nullptr);
  Drv_FLD* fields = block->fields;
  const uint32_t fieldCount = block->fieldCount;
  const uint8_t attributes = block->attributes;

  design_->DescribeFile(file_);
  EXPECT_EQ(Qor$ERRORCODE(), 37);
  // The error must also name the file it concerns, not just carry the code.
  EXPECT_EQ(Qor$ERRORFILE(), file_);
  EXPECT_EQ(file_->controlBlock, block);
  EXPECT_EQ(static_cast<Drv_FLD*>(block->fields), fields);
  EXPECT_EQ(uint32_t{block->fieldCount}, fieldCount);
  EXPECT_EQ(block->attributes, attributes);
  Qor$FILE_CLOSE(file_);
}

}  // namespace
