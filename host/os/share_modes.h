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
  // The open empties the file (a create): refused (5) while any other handle has the file
  // open, and the file is cut to length 0 before a later open can be admitted.
  bool empties = false;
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
// the record; on failure the caller closes it. With a name (the one the descriptor was opened
// by), *renamed tells whether the name no longer leads to the descriptor's file once the open
// is recorded (it was removed, renamed or replaced meanwhile): the answer is then 5 and the
// caller opens the name again.
int32_t registerSharing(const Descriptor& descriptor, const ShareRequest& request,
                        const char* name = nullptr, bool* renamed = nullptr);

// A hold on a file while its name is removed, renamed or replaced (REMOVE, RENAME, the target
// of COPY), so that no handle of the host is left on a file that its name no longer leads to.
// take() opens the name (a final symbolic link is not followed: its own name is what changes),
// waits for opens of the file in progress, and keeps them waiting until the hold ends (they
// then find the name changed and open it again, see registerSharing). Not thread-safe; one
// hold per name change.
class NameHold {
 public:
  NameHold() = default;
  ~NameHold();
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;

  // Answers 5 when a handle of the host, in any process (this one included), has the file
  // open; 0 when nobody has, and also when there is nothing to hold: no such file (or
  // folder on the way), a symbolic link (its own name is what changes), the null device; 5
  // for a folder and 1 for a pipe, socket or other device (the host serves none of them as
  // a file). Any other failure to look (too many open files, no memory, no permission to
  // open the file) answers its mapped errno: the check fails closed, never "nobody holds it".
  int32_t take(const char* name);
  // The held file, readable; -1 when nothing is held.
  int fd() const { return fd_; }
  // Whether something was at the name when take() looked, and whether it was the null
  // device (which no name change may remove or replace).
  bool found() const { return found_; }
  bool nullDevice() const { return nullDevice_; }

 private:
  int fd_ = -1;
  bool found_ = false;
  bool nullDevice_ = false;
};

// Locks / unlocks [offset, offset + length) for the descriptor's open file description,
// without waiting. Answers 0, 32 when another description holds an overlapping lock, 87 for
// length 0, or a mapped errno. Unlocking a range that is not locked answers 0.
int32_t lockRange(const Descriptor& descriptor, uint64_t offset, uint64_t length);
int32_t unlockRange(const Descriptor& descriptor, uint64_t offset, uint64_t length);

// For a handle whose own descriptor may only read: a second description of fd's file, open for
// writing, that holds the handle's exclusive byte-range locks and never writes. It is opened
// through /proc/self/fd, so it is fd's file even when the name has changed since, and checked
// to be (same device and inode). Answers 0 with *twin -1 when the file may not be opened for
// writing or /proc cannot reopen it: the handle's locks are then read locks on fd itself, as
// for any file we may only read. Otherwise 0 with the new descriptor, or a mapped errno.
int32_t openLockTwin(int fd, int* twin);

}  // namespace host
