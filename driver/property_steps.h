// The operation steps of the codes that do not act on records: the driver command (SEND,
// 60), the file properties (71 and 109 set, 72 get, 110 get in the combined view), the key
// properties (85 and 111 set, 86 get, 112 get in the combined view) and the snapshots (98
// SNAPSHOT, 99 RESTORE, 102 FREESNAPSHOT). Each runs inside the dispatcher with call.block
// set; text arguments are made NUL-terminated here and freed before the step ends.
#pragma once

#include "driver/call_context.h"

void stepSend(CallContext& call);
void stepSetFileProperty(CallContext& call);
void stepGetFileProperty(CallContext& call);
void stepGetFilePropertyCombined(CallContext& call);
void stepSetKeyProperty(CallContext& call);
void stepGetKeyProperty(CallContext& call);
void stepGetKeyPropertyCombined(CallContext& call);
void stepSnapshot(CallContext& call);
void stepRestore(CallContext& call);
void stepFreeSnapshot(CallContext& call);
