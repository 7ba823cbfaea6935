// The host's reference-counted object base.
#include "host/threaded_interface.h"

ThreadedCInterface::ThreadedCInterface() : references_(1) {}

ThreadedCInterface::~ThreadedCInterface() = default;

void ThreadedCInterface::BeforeDispose() {}

int32_t ThreadedCInterface::Link() {
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t ThreadedCInterface::Release() {
  // acq_rel: whatever another thread did with the object before dropping its reference
  // happens before the destruction on the thread that drops the last one.
  const int32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    BeforeDispose();
    delete this;
  }
  return left;
}

int32_t ThreadedCInterface::GetUsage() const {
  return references_.load(std::memory_order_acquire);
}

extern "C" int32_t ThreadedCInterface$Release(ThreadedCInterface* object) {
  return object ? object->Release() : 0;
}
