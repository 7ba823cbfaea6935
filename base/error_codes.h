// The error codes the driver answers, each in one place, on the floor every folder of the
// driver may include (the engine, the properties, design time and the dispatcher). The numbers
// are the host's; the dispatcher reports them through Qor$seterror.
#pragma once

#include <cstdint>

constexpr int32_t kNotAFile = 1;  // a pipe, socket or device named as a file
constexpr int32_t kIoFailure = 5;
constexpr int32_t kNoMemory = 8;
constexpr int32_t kLockedElsewhere = 32;
constexpr int32_t kNoRecord = 33;
constexpr int32_t kSequenceMissedItsPosition = 35;  // a restored sequence did not land on it
constexpr int32_t kFileOpen = 37;
constexpr int32_t kBadName = 45;
constexpr int32_t kSnapshotOfAnotherFile = 47;
constexpr int32_t kAlreadyOpen = 52;
constexpr int32_t kCreateRefused = 54;
constexpr int32_t kLayoutUnusable = 75;
constexpr int32_t kNoSnapshot = 78;  // a restore without a snapshot
constexpr int32_t kNotSupported = 80;
constexpr int32_t kFault = 90;
