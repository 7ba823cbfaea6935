// The driver's own commands and the fall-back to the switch commands.
#include "props/commands.h"

#include <cstring>

#include "base/error_codes.h"
#include "design/import.h"
#include "driver/block_services.h"
#include "engine/switches.h"
#include "props/answer.h"
#include "props/key_objects.h"

namespace {

using CommandAction = void (*)(Drv_FCB* block, CommandReply& reply);

struct CommandRow {
  const char* word;
  CommandAction action;
};

// The registration record's address, in the reply and as the entry's answer. A file that is
// not open is disposed of before its next operation, so the host may attach it anew.
void registerCommand(Drv_FCB* block, CommandReply& reply) {
  reply.result = reinterpret_cast<EntryResult>(&Asc$DrvReg);
  PropertyAnswer answer;
  answerUnsigned(answer, reply.result);
  reply.text = answer.text;
  reply.length = answer.length;
  if ((block->stateFlags & state::open) == 0) block->disposePending = 1;
}

// The dictionary import. Its one-field layout serves only the description: the control block
// is disposed of before the next operation.
void importCommand(Drv_FCB* block, CommandReply& reply) {
  if ((block->stateFlags & state::open) != 0) {
    reply.error = kFileOpen;
    return;
  }
  reply.error = ImportTextFile(block);
  for (uint32_t i = 0; block->keys != nullptr && i < block->keyCount; ++i) {
    if (block->keys[i].file == nullptr) block->keys[i].file = block;
  }
  if (reply.error == 0) {
    // A description error is the dictionary's report; the command itself succeeded.
    DescribeLayout(block);
    block->disposePending = 1;
  }
}

void cleanupCommand(Drv_FCB* block, CommandReply&) {
  block->disposePending = 1;
  deleteKeyObjects(block);
}

constexpr CommandRow kCommands[] = {
    {"REGISTER", registerCommand},
    {"IMPORTFILE", importCommand},
    {"CLEANUP", cleanupCommand},
};

}  // namespace

int32_t RunDriverCommand(Drv_FCB* block, const char* command, CommandReply* reply) {
  *reply = CommandReply{};
  if (block == nullptr || command == nullptr) return 0;
  for (const CommandRow& row : kCommands) {
    if (std::strcmp(command, row.word) == 0) {
      row.action(block, *reply);
      return reply->error;
    }
  }
  const char* text = nullptr;
  uint32_t length = 0;
  reply->error = engine::applySwitch(block, command, &text, &length);
  reply->text = text;
  reply->length = length;
  return reply->error;
}
