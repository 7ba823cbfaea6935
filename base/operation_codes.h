// The operation codes the host sends to file drivers, one name for each code. The host's
// trace and the script runner name them (host/operations.h); the driver's operation table
// gives each its row.
#pragma once

#include <cstdint>

namespace op {
constexpr int32_t ADD = 1;
constexpr int32_t APPEND = 4;
constexpr int32_t CLOSE = 7;
constexpr int32_t COPY = 9;
constexpr int32_t CREATE = 10;
constexpr int32_t EMPTY = 13;
constexpr int32_t EOF_ = 14;
constexpr int32_t GET = 16;
constexpr int32_t STREAM = 18;  // no operation in the text driver
constexpr int32_t WATCH = 19;   // no operation in the text driver
constexpr int32_t LOCK = 20;
constexpr int32_t LOCK_TIMED = 21;
constexpr int32_t HOLD = 22;  // no operation in the text driver
constexpr int32_t FILENAME = 23;
constexpr int32_t NEXT = 24;
constexpr int32_t OPEN = 25;
constexpr int32_t POINTER = 27;
constexpr int32_t FLUSH = 29;
constexpr int32_t PUT = 30;
constexpr int32_t PREVIOUS = 31;
constexpr int32_t HOLD_TIMED = 32;  // no operation in the text driver
constexpr int32_t REMOVE = 37;
constexpr int32_t RENAME = 38;
constexpr int32_t SET = 41;
constexpr int32_t SET_FILE_KEY = 42;
constexpr int32_t SET_POINTER = 43;
constexpr int32_t SET_KEY = 44;
constexpr int32_t SET_KEY_KEY = 45;
constexpr int32_t SET_KEY_POINTER = 46;
constexpr int32_t SET_KEY_KEY_POINTER = 47;
constexpr int32_t SHARE = 48;
constexpr int32_t PREVIOUS_KEY = 49;
constexpr int32_t UNLOCK = 50;
constexpr int32_t ADD_LENGTH = 51;
constexpr int32_t BYTES = 52;
constexpr int32_t GET_LENGTH = 53;
constexpr int32_t PUT_POINTER = 54;
constexpr int32_t PUT_POINTER_LENGTH = 55;
constexpr int32_t APPEND_LENGTH = 59;
constexpr int32_t SEND = 60;
constexpr int32_t POSITION = 61;
constexpr int32_t POSITION_KEY = 62;
constexpr int32_t RESET = 63;
constexpr int32_t RESET_KEY = 64;
constexpr int32_t REGET = 66;
constexpr int32_t SET_PROPERTY = 71;
constexpr int32_t GET_PROPERTY = 72;
constexpr int32_t KEYNUMBER = 73;
constexpr int32_t NOP_74 = 74;
constexpr int32_t CLEAR = 82;
constexpr int32_t SET_KEY_PROPERTY = 85;
constexpr int32_t GET_KEY_PROPERTY = 86;
constexpr int32_t ENTRYADDRESS = 91;
constexpr int32_t SNAPSHOT = 98;
constexpr int32_t RESTORE = 99;
constexpr int32_t FREESNAPSHOT = 102;
constexpr int32_t RELEASE = 104;
constexpr int32_t PROBE = 107;
constexpr int32_t SET_PROPERTY_2 = 109;
constexpr int32_t GET_PROPERTY_COMBINED = 110;
constexpr int32_t SET_KEY_PROPERTY_2 = 111;
constexpr int32_t GET_KEY_PROPERTY_COMBINED = 112;
}  // namespace op
