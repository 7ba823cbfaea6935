// The record of the driver's own objects: a set of addresses under its own lock, since key
// objects and memo names are made outside the driver's lock.
#include "props/driver_made.h"

#include <mutex>
#include <new>
#include <unordered_set>

namespace {

std::mutex madeLock;

std::unordered_set<const void*>& made() {
  static auto* objects = new std::unordered_set<const void*>;  // outlives every static user
  return *objects;
}

}  // namespace

bool noteDriverMade(const void* object) {
  if (object == nullptr) return false;
  std::lock_guard<std::mutex> guard(madeLock);
  try {
    made().insert(object);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool isDriverMade(const void* object) {
  if (object == nullptr) return false;
  std::lock_guard<std::mutex> guard(madeLock);
  return made().count(object) != 0;
}

bool forgetDriverMade(const void* object) {
  if (object == nullptr) return false;
  std::lock_guard<std::mutex> guard(madeLock);
  return made().erase(object) != 0;
}
