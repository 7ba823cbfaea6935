// Properties and commands through the entry function, as a program's statements reach them:
// the string arguments, the answer left on the string stack, the combined view and the
// driver changes that end the control block's life within the call.
#include <gtest/gtest.h>

#include <thread>

#include "entry_fixture.h"
#include "host/dictionary/class_desc.h"
#include "host/dictionary/dictionary.h"
#include "host/os/fault_injection.h"
#include "platform/file_dialog.h"

namespace {

// A key property through the key object, as the host's statement for it sends it.
std::string keyProperty(HostFile* file, KeyObject* key, int32_t number) {
  std::string text = std::to_string(number);
  Qor$PushString(text.c_str(), -1);
  Qor$StackHeap();
  statement(file, op::GET_KEY_PROPERTY, {reinterpret_cast<Slot>(key), 0});
  return popText();
}

TEST(PropertyEntry, GetOnAFileWithoutControlBlockLeavesANullText) {
  // A gap in the layout: the control block cannot be bound, so the call ends without one.
  LayoutBuilder builder;
  builder.add(field_type::string, "A", 0, 10);
  builder.add(field_type::string, "B", 20, 5);
  host::FileDeclaration declaration = textFile("gap.txt", 25);
  declaration.layout = builder.build();
  Declared file(declaration);
  int32_t depth = Qor$StackDepth();
  Qor$FILE_GETPROP(file.get(), "29462", 0);
  EXPECT_EQ(Qor$ERRORCODE(), 75);
  EXPECT_EQ(Qor$StackDepth(), depth + 1);
  bool wasNull = false;
  popText(&wasNull);
  EXPECT_TRUE(wasNull);
  EXPECT_EQ(file.block(), nullptr);
}

TEST(PropertyEntry, GetLeavesExactlyOneTextAlsoForAnEmptyNumber) {
  ScratchFolder scratch;
  Declared file(textFile(scratch.write("a.txt", "x\r\n")));
  int32_t depth = Qor$StackDepth();
  Qor$FILE_GETPROP(file.get(), "", 0);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(Qor$StackDepth(), depth + 1);
  EXPECT_EQ(popText(), "");
  EXPECT_EQ(getProperty(file.get(), 0x730d), "ASCII");
  EXPECT_EQ(Qor$StackDepth(), depth);
}

// An argument that is absent (no text at all on the stack) is not a failure: nothing runs,
// the error is 0 and a text code leaves one empty text. A copy the host refuses stays 8.
TEST(PropertyEntry, AMissingTextArgumentRunsNothingAndARefusedCopyIsStillAnError) {
  ScratchFolder scratch;
  Declared file(textFile(scratch.write("a.txt", "x\r\n")));
  const struct {
    int32_t code;
    bool answersText;
  } codes[] = {{op::GET_PROPERTY, true},
               {op::SET_PROPERTY, false},
               {op::SEND, true},
               {op::GET_KEY_PROPERTY, true}};
  for (const auto& entry : codes) {
    SCOPED_TRACE("code " + std::to_string(entry.code));
    const int32_t depth = Qor$StackDepth();
    statement(file.get(), entry.code, {0});
    EXPECT_EQ(Qor$ERRORCODE(), 0);
    EXPECT_EQ(Qor$StackDepth(), depth + (entry.answersText ? 1 : 0));
    if (entry.answersText) {
      EXPECT_EQ(popText(), "");
    }
  }
  for (const int32_t code : {op::GET_PROPERTY, op::SEND}) {
    SCOPED_TRACE("refused copy, code " + std::to_string(code));
    const int32_t depth = Qor$StackDepth();
    Qor$PushString(code == op::SEND ? "CLEANUP" : "29453", -1);
    int32_t error = 0;
    {
      host::FaultInjector injector;
      injector.failAllocation(1, true);
      statement(file.get(), code, {0});
      error = Qor$ERRORCODE();
    }
    EXPECT_EQ(error, 8);
    while (Qor$StackDepth() > depth) popText();
  }
}

TEST(PropertyEntry, NameSetByPropertyIsUsedAtTheNextOpen) {
  ScratchFolder scratch;
  std::string real = scratch.write("real.txt", "first\r\nsecond\r\n");
  Declared file(textFile(scratch.path("declared.txt")));
  std::string value = real;
  Qor$FILE_SETPROP(file.get(), "29462", 0, value.c_str(), static_cast<int32_t>(value.size()));
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  Qor$FILE_OPEN(file.get(), 0x42);
  ASSERT_EQ(Qor$ERRORCODE(), 0);  // the declared name (missing) is not refreshed over it
  EXPECT_EQ(getProperty(file.get(), 0x7316), real);
  EXPECT_EQ(getProperty(file.get(), 0x7347), "15");
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  Qor$FILE_CLOSE(file.get());
}

TEST(PropertyEntry, CombinedViewCountsAndNamesADateTimeGroupAsOneField) {
  // A, then a date-time group (string, group over it with date and time), then B.
  LayoutBuilder builder;
  builder.string("A", 4);
  builder.string("DT", 8);
  builder.groupAt("G", 4);
  builder.add(field_type::date, "D", 4, 4);
  builder.add(field_type::time, "T", 8, 4);
  builder.endGroup();
  builder.add(field_type::string, "B", 12, 4);
  host::FileDeclaration declaration = textFile("dt.txt", 16);
  declaration.layout = builder.build();
  Declared file(declaration);
  EXPECT_EQ(getProperty(file.get(), 0x7312, 0), "6");
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(getProperty(file.get(), 0x7312, 0, op::GET_PROPERTY_COMBINED), "3");
  EXPECT_EQ(getProperty(file.get(), 0x7c01, 2, op::GET_PROPERTY_COMBINED), "System.DateTime");
  EXPECT_EQ(getProperty(file.get(), 0x7317, 3, op::GET_PROPERTY_COMBINED), "B");
  EXPECT_EQ(getProperty(file.get(), 0x7317, 3), "G");
}

TEST(PropertyEntry, DriverChangeByNameToAnUnknownDriverAnswers90) {
  ScratchFolder scratch;
  Declared file(textFile(scratch.write("c.txt", "x\r\n")));
  getProperty(file.get(), 0x730d);
  ASSERT_NE(file.block(), nullptr);
  Qor$FILE_SETPROP(file.get(), "29453", 0, "NO SUCH DRIVER", -1);
  EXPECT_EQ(Qor$ERRORCODE(), 90);
  EXPECT_EQ(file.block(), nullptr);  // destroyed within the call
}

TEST(PropertyEntry, DriverChangeByNameAttachesTheNamedDriverAfresh) {
  ScratchFolder scratch;
  host::registerDriver(&Asc$DrvReg);
  Declared file(textFile(scratch.write("d.txt", "x\r\n")));
  getProperty(file.get(), 0x730d);
  Qor$FILE_SETPROP(file.get(), "29453", 0, "ASCII", -1);
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(file.block(), nullptr);
  EXPECT_EQ(+(file.get()->driver), &Asc$DrvReg);
  EXPECT_EQ(getProperty(file.get(), 0x730d), "ASCII");  // a fresh control block
  EXPECT_NE(file.block(), nullptr);

  Qor$FILE_OPEN(file.get(), 0x42);
  Qor$FILE_SETPROP(file.get(), "29453", 0, "ASCII", -1);
  EXPECT_EQ(Qor$ERRORCODE(), 52);
  EXPECT_NE(file.block(), nullptr);
  Qor$FILE_CLOSE(file.get());
}

TEST(PropertyEntry, RegisterAnswersTheRecordAsResultAndText) {
  ScratchFolder scratch;
  Declared file(textFile(scratch.write("r.txt", "x\r\n")));
  EntryResult result = Qor$FILE_SEND(file.get(), "REGISTER");
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(result, reinterpret_cast<EntryResult>(&Asc$DrvReg));
  EXPECT_EQ(popText(), std::to_string(reinterpret_cast<uintptr_t>(&Asc$DrvReg)));
  EXPECT_EQ(+(file.block()->disposePending), 1);

  EXPECT_EQ(Qor$FILE_SEND(file.get(), "register"), 0u);  // a switch command, naming none
  EXPECT_EQ(popText(), "");
  EXPECT_EQ(Qor$ERRORCODE(), 0);
}

TEST(PropertyEntry, ImportFileThroughSendDescribesTheFileAndDisposesTheBlock) {
  ScratchFolder scratch;
  std::string chosen = scratch.write("chosen.txt", "whatever it holds\r\n");
  platform::useScriptedFileDialog();
  platform::queueDialogAnswer({platform::DialogAnswer::Kind::choose, chosen, {}, 0});
  LayoutBuilder builder;
  builder.string("A", 20);
  builder.string("B", 20);
  host::FileDeclaration declaration;  // no name: the dialog chooses it
  declaration.recordLength = 40;
  declaration.layout = builder.build();
  Declared file(declaration);
  auto* dictionary = new DictionaryDescription();
  file.get()->dictionaryDescription = dictionary;

  Qor$FILE_SEND(file.get(), "IMPORTFILE");
  EXPECT_EQ(Qor$ERRORCODE(), 0);
  EXPECT_EQ(popText(), "");
  EXPECT_EQ(dictionary->describe(), "field 1 \"Line\" label \"\" type 0x12 size 255\n");
  ASSERT_NE(file.block(), nullptr);
  EXPECT_EQ(+(file.block()->disposePending), 1);
  EXPECT_STREQ(file.block()->fileName, chosen.c_str());

  // The next operation starts from a fresh control block bound to the declaration again.
  EXPECT_EQ(getProperty(file.get(), 0x7312), "2");
  EXPECT_EQ(getProperty(file.get(), 0x7317, 1), "A");
  EXPECT_EQ(+(file.block()->disposePending), 0);
  file.get()->dictionaryDescription = nullptr;
  dictionary->Release();
}

TEST(PropertyEntry, ImportFileOnAnOpenFileAnswers37) {
  ScratchFolder scratch;
  Declared file(textFile(scratch.write("open.txt", "x\r\n")));
  Qor$FILE_OPEN(file.get(), 0x42);
  ASSERT_EQ(Qor$ERRORCODE(), 0);
  Qor$FILE_SEND(file.get(), "IMPORTFILE");
  EXPECT_EQ(Qor$ERRORCODE(), 37);
  popText();
  EXPECT_EQ(+(file.block()->disposePending), 0);
  Qor$FILE_CLOSE(file.get());
}

}  // namespace

// The key objects the driver made stay the program's handles when the control block that made
// them ends: the next block takes them over instead of refusing the declaration as one with
// a key list of the host's, until CLEANUP deletes them.
TEST(PropertyEntry, KeyObjectsOutliveTheControlBlockUntilCleanup) {
  host::registerDriver(&Asc$DrvReg);
  const std::string byReference = std::to_string(reinterpret_cast<intptr_t>(&Asc$DrvReg));
  struct Ending {
    const char* name;
    void (*end)(HostFile* file, const std::string& byReference);
  };
  const Ending endings[] = {
      {"REGISTER",
       [](HostFile* f, const std::string&) {
         Qor$FILE_SEND(f, "REGISTER");
         popText();
       }},
      {"driver by name",
       [](HostFile* f, const std::string&) { Qor$FILE_SETPROP(f, "29453", 0, "ASCII", -1); }},
      {"driver by reference",
       [](HostFile* f, const std::string& reference) {
         Qor$FILE_SETPROP(f, "29519", 0, reference.c_str(), -1);
       }},
      {"RELEASE", [](HostFile* f, const std::string&) { Qor$FILE_RELEASE(f); }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    ScratchFolder scratch;
    Drv_KCB keys[2] = {};  // the host's descriptors outlive the declaration
    Declared file(textFile(scratch.write("k.txt", "x\r\n")));
    keys[0].name = const_cast<char*>("K1");
    keys[1].name = const_cast<char*>("K2");
    file.get()->hostKeys = keys;
    file.get()->hostKeyCount = 2;
    const std::string reference = getProperty(file.get(), 0x7c6b, 1);
    ASSERT_NE(reference, "");
    auto* object = reinterpret_cast<KeyObject*>(std::stoll(reference));

    ending.end(file.get(), byReference);
    ASSERT_EQ(Qor$ERRORCODE(), 0);
    Qor$FILE_OPEN(file.get(), 0x42);
    EXPECT_EQ(Qor$ERRORCODE(), 0);
    Qor$FILE_CLOSE(file.get());
    EXPECT_EQ(getProperty(file.get(), 0x7c6b, 1), reference);
    EXPECT_EQ(keyProperty(file.get(), object, 0x7316), "K1");
    EXPECT_EQ(keyProperty(file.get(), object, 0x7326),
              std::to_string(reinterpret_cast<intptr_t>(file.get())));
    EXPECT_EQ(+(object->key->file), file.block());

    Qor$FILE_SEND(file.get(), "CLEANUP");
    EXPECT_EQ(Qor$ERRORCODE(), 0);
    popText();
    EXPECT_EQ(+(file.get()->keyObjects), nullptr);
    Qor$FILE_OPEN(file.get(), 0x42);
    EXPECT_EQ(Qor$ERRORCODE(), 0);
    Qor$FILE_CLOSE(file.get());
  }
}

// A number is rendered into the calling thread's own buffer. A thread whose buffer cannot be
// made gets error 8 with the empty answer, never an empty answer as success, and the string
// stack holds exactly the one answer either way.
TEST(PropertyEntry, AnswerWithoutTheThreadsBufferIsAnErrorNotAnEmptySuccess) {
  ScratchFolder scratch;
  Declared file(textFile(scratch.write("t.txt", "x\r\n")));
  ASSERT_EQ(getProperty(file.get(), 0x730f), "0");
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " refused");
    uint64_t faults = 0;
    int32_t error = -1;
    std::string answer;
    bool balanced = false;
    {
      host::FaultInjector injector;
      injector.failAllocation(nth);
      // A fresh thread has no buffer yet: making it is one of the call's allocations.
      std::thread caller([&] {
        const int32_t depth = Qor$StackDepth();
        Qor$FILE_GETPROP(file.get(), "29455", 0);
        error = Qor$ERRORCODE();
        balanced = Qor$StackDepth() == depth + 1;
        answer = popText();
      });
      caller.join();
      faults = injector.faultsInjected();
    }
    EXPECT_TRUE(balanced);
    if (error == 0) {
      EXPECT_EQ(answer, "0");
    }
    if (faults == 0) break;
  }
}
