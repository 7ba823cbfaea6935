// The host's reference-counted object base. A new object holds one reference; Release drops
// one and destroys the object (BeforeDispose, then the deleting destructor) when the last one
// goes. The count is atomic, so references may be taken and dropped on any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/export.h"

class QOR_HOST_API ThreadedCInterface {
 public:
  ThreadedCInterface();
  virtual ~ThreadedCInterface();
  virtual void BeforeDispose();

  // Adds a reference; answers the references now held.
  int32_t Link();
  // Drops a reference; answers the references left (0: the object is gone).
  int32_t Release();
  // Answers the references held.
  int32_t GetUsage() const;

  ThreadedCInterface(const ThreadedCInterface&) = delete;
  ThreadedCInterface& operator=(const ThreadedCInterface&) = delete;

 private:
  std::atomic<int32_t> references_;
};

extern "C" QOR_HOST_API int32_t ThreadedCInterface$Release(ThreadedCInterface* object);
