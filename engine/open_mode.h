// The parts of an open mode the engine reads: the low two bits are the access (0 read only,
// 1 write only, 2 read and write), the next bits the sharing code (0x10 deny all, 0x20 deny
// write, 0x30 deny read, 0x40 deny none).
#pragma once
#include <cstdint>

namespace engine {

inline constexpr int32_t kAccessBits = 0x03;
inline constexpr int32_t kReadOnlyAccess = 0;
inline constexpr int32_t kWriteOnlyAccess = 1;
// Either deny bit set (deny all, deny write, deny read): the buffered defaults.
inline constexpr int32_t kDenyBits = 0x30;
inline constexpr int32_t kSharingBits = 0x70;
// Sharing code exactly deny none: others may change the file at any time.
inline constexpr int32_t kDenyNone = 0x40;
inline constexpr int32_t kDenyAll = 0x10;
inline constexpr int32_t kDenyWrite = 0x20;

// Whether the host admits other writers beside an open of this mode: every sharing code but
// deny all and deny write (deny read and 0, which the host takes for deny none, included).
constexpr bool admitsOtherWriters(int32_t mode) {
  const int32_t sharing = mode & kSharingBits;
  return sharing != kDenyAll && sharing != kDenyWrite;
}

}  // namespace engine
