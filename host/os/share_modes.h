// Sharing modes and byte-range locks of the host's file handles, kept with open file
// description locks so that they hold between all handles of all processes on the machine.
// Internal to the host's file primitives. Thread-safe (the kernel keeps all the state).
#pragma once

#include <cstdint>

namespace host {

// What one open does with the file and what it denies to later opens.
struct ShareRequest {
  bool reads;
  bool writes;
  bool denyRead;
  bool denyWrite;
};

// What the descriptor itself may do; it decides which kind of kernel lock it can hold.
struct Descriptor {
  int fd;
  bool readable;
  bool writable;
};

// Decodes the sharing code of an open mode (bits 0x70) into request's denials; 0 and 0x40 deny
// nothing. Answers false for a code that is none of 0, 0x10, 0x20, 0x30, 0x40.
bool decodeSharing(int32_t mode, ShareRequest& request);

// Records request on the descriptor's open file description after checking it against every
// other open of the file. Answers 0, 5 when an earlier open denies this one or this one denies
// what an earlier open does, or a mapped errno. Closing the descriptor (its last copy) drops
// the record; on failure the caller closes it.
int32_t registerSharing(const Descriptor& descriptor, const ShareRequest& request);

// Locks / unlocks [offset, offset + length) for the descriptor's open file description,
// without waiting. Answers 0, 32 when another description holds an overlapping lock, 87 for
// length 0, or a mapped errno. Unlocking a range that is not locked answers 0.
int32_t lockRange(const Descriptor& descriptor, uint64_t offset, uint64_t length);
int32_t unlockRange(const Descriptor& descriptor, uint64_t offset, uint64_t length);

}  // namespace host
