// The driver's own commands and the fall-back to the switch commands, on a control block
// built by hand.
#include <gtest/gtest.h>

#include <string>

#include "design/import.h"
#include "driver/registration.h"
#include "host/dictionary/dictionary.h"
#include "platform/file_dialog.h"
#include "props/commands.h"
#include "props/key_objects.h"
#include "props_fixture.h"

namespace {

// Sends command texts through RunDriverCommand to control blocks and checks the returned code, the
// CommandReply and what changed on the block, above all disposePending. Tests use fresh
// BlockFixture objects, since a command may leave its mark on the block it ran on. Reply text is
// read by its stated length, and a null text reads as empty.
std::string replyText(const CommandReply& reply) {
  return reply.text != nullptr ? std::string(reply.text, reply.length) : std::string();
}

TEST(Commands, RegisterAnswersTheRecordAndMarksAClosedFileForDisposal) {
  BlockFixture fx;
  CommandReply reply;
  EXPECT_EQ(RunDriverCommand(&fx.block, "REGISTER", &reply), 0);
  EXPECT_EQ(reply.result, reinterpret_cast<EntryResult>(&Asc$DrvReg));
  // The record's address travels twice, as the numeric result and as the same number in decimal
  // text.
  EXPECT_EQ(replyText(reply), std::to_string(reinterpret_cast<uintptr_t>(&Asc$DrvReg)));
  EXPECT_EQ(+(fx.block.disposePending), 1);

  // An open block must answer the same record without being marked: the mark depends on the open
  // bit in stateFlags.
  BlockFixture open;
  open.block.stateFlags = state::open;
  CommandReply again;
  RunDriverCommand(&open.block, "REGISTER", &again);
  EXPECT_EQ(again.result, reply.result);
  EXPECT_EQ(+(open.block.disposePending), 0);
}

TEST(Commands, OnlyTheExactWordsAreCommands) {
  // Each text misses by one thing: letter case, a blank after or before, or a suffix. Matching by
  // prefix or ignoring case would set the mark.
  for (const char* text : {"register", "REGISTER ", " REGISTER", "CLEANUP2", "Importfile"}) {
    BlockFixture fx;
    CommandReply reply;
    RunDriverCommand(&fx.block, text, &reply);
    EXPECT_EQ(reply.result, 0u) << text;
    EXPECT_EQ(+(fx.block.disposePending), 0) << text;
  }
}

TEST(Commands, OtherTextsAreSwitchCommands) {
  BlockFixture fx;
  CommandReply reply;
  EXPECT_EQ(RunDriverCommand(&fx.block, "CLIP=ON", &reply), 0);
  EXPECT_EQ(reply.result, 0u);
  EXPECT_EQ(+(fx.block.disposePending), 0);
  CommandReply after;
  RunDriverCommand(&fx.block, "CLIP", &after);
  EXPECT_NE(replyText(after), replyText(reply));  // the switch answers its earlier value
}

TEST(Commands, CleanupDeletesTheKeyObjectsAndMarksForDisposal) {
  BlockFixture fx;
  Drv_KCB keys[2]{};
  fx.block.keys = keys;
  fx.block.keyCount = 2;
  // Asking for key 2 builds the objects that CLEANUP has to delete; afterwards the file's array
  // and the pointer in the first key must both be null.
  ASSERT_NE(keyObjectFor(&fx.block, 2), nullptr);
  CommandReply reply;
  EXPECT_EQ(RunDriverCommand(&fx.block, "CLEANUP", &reply), 0);
  EXPECT_EQ(+(fx.file.keyObjects), nullptr);
  EXPECT_EQ(+(keys[0].keyObject), nullptr);
  EXPECT_EQ(+(fx.block.disposePending), 1);
  EXPECT_EQ(reply.length, 0u);

  BlockFixture plain;  // never had key objects
  EXPECT_EQ(RunDriverCommand(&plain.block, "CLEANUP", &reply), 0);
  EXPECT_EQ(+(plain.block.disposePending), 1);
}

TEST(Commands, ImportFileOnAnOpenFileAnswers37AndChangesNothing) {
  BlockFixture fx;
  fx.block.stateFlags = state::open;
  fx.setFields({{field_type::string, 0, 10, "", "A"}, {field_type::string, 10, 10, "", "B"}});
  CommandReply reply;
  EXPECT_EQ(RunDriverCommand(&fx.block, "IMPORTFILE", &reply), 37);
  EXPECT_EQ(+(fx.block.fieldCount), 2u);
  EXPECT_EQ(+(fx.block.disposePending), 0);
}

TEST(Commands, ImportFileDescribesTheLayoutAndTakesTheKeys) {
  BlockFixture fx;
  fx.block.fileName = _strdup_host("/tmp/import-command.txt");
  auto* dictionary = new DictionaryDescription();
  fx.file.dictionaryDescription = dictionary;
  Drv_KCB keys[2]{};
  // The first key has no control block yet and is taken over by the import; the second already
  // belongs to another block and must keep it.
  Drv_FCB other{};
  keys[1].file = &other;
  fx.block.keys = keys;
  fx.block.keyCount = 2;
  CommandReply reply;
  EXPECT_EQ(RunDriverCommand(&fx.block, "IMPORTFILE", &reply), 0);
  EXPECT_EQ(+(keys[0].file), &fx.block);
  EXPECT_EQ(+(keys[1].file), &other);
  EXPECT_EQ(+(fx.block.disposePending), 1);
  ASSERT_EQ(dictionary->Fields().Count(), 1u);
  EXPECT_EQ(dictionary->Fields().at(0).name, "Line");
  EXPECT_EQ(dictionary->Keys().Count(), 2u);
  dictionary->Release();
}

TEST(Commands, CancelledImportFileLeavesNoDescriptionAndNoMark) {
  platform::useScriptedFileDialog();
  // With no fileName on the block the command asks the dialog, so the answer has to be queued
  // before it runs.
  platform::queueDialogAnswer({platform::DialogAnswer::Kind::cancel, "", {}, 0});
  BlockFixture fx;
  auto* dictionary = new DictionaryDescription();
  fx.file.dictionaryDescription = dictionary;
  CommandReply reply;
  EXPECT_EQ(RunDriverCommand(&fx.block, "IMPORTFILE", &reply), 37);
  EXPECT_EQ(+(fx.block.disposePending), 0);
  EXPECT_EQ(+(fx.block.fileName), nullptr);
  EXPECT_EQ(dictionary->Fields().Count(), 0u);
  dictionary->Release();
}

}  // namespace
