// Making and deleting the key objects of a file.
#include "props/key_objects.h"

#include "host/os/memory.h"
#include "props/driver_made.h"

namespace {

// The HostFile's array, made when absent. An array left by an earlier control block of the
// same declaration is reused: it has one entry per declared key, as this block's keys.
KeyObject** keyObjectArray(Drv_FCB* block) {
  HostFile* file = block->hostFile;
  if (file->keyObjects == nullptr) {
    auto** objects = static_cast<KeyObject**>(_calloc(block->keyCount, sizeof(KeyObject*)));
    // Without the note a later binding would take the array for a list of the host's and
    // refuse the declaration.
    if (objects != nullptr && !noteDriverMade(objects)) {
      _free(objects);
      objects = nullptr;
    }
    file->keyObjects = objects;
  }
  return file->keyObjects;
}

}  // namespace

KeyObject* keyObjectFor(Drv_FCB* block, uint32_t n) {
  if (n < 1 || n > block->keyCount || block->keys == nullptr || block->hostFile == nullptr) {
    return nullptr;
  }
  Drv_KCB& wanted = block->keys[n - 1];
  if (wanted.keyObject != nullptr) return wanted.keyObject;
  KeyObject** objects = keyObjectArray(block);
  if (objects == nullptr) return nullptr;
  for (uint32_t i = 0; i < block->keyCount; ++i) {
    Drv_KCB& key = block->keys[i];
    if (key.keyObject != nullptr) continue;
    KeyObject* object = objects[i];
    if (object == nullptr) {
      object = static_cast<KeyObject*>(_calloc(1, sizeof(KeyObject)));
      if (object == nullptr) break;  // the keys made so far keep theirs
      objects[i] = object;
    }
    object->key = &key;
    object->file = block->hostFile;
    key.keyObject = object;
  }
  return wanted.keyObject;
}

bool driverMadeKeyObjects(const HostFile* file) {
  return file->keyObjects != nullptr && isDriverMade(file->keyObjects);
}

void adoptKeyObjects(Drv_FCB* block) {
  HostFile* file = block->hostFile;
  if (file == nullptr || block->keys == nullptr || !driverMadeKeyObjects(file)) return;
  for (uint32_t i = 0; i < block->keyCount; ++i) {
    KeyObject* object = file->keyObjects[i];
    if (object == nullptr) continue;
    object->key = &block->keys[i];
    object->file = file;
    if (block->keys[i].keyObject == nullptr) block->keys[i].keyObject = object;
  }
}

void deleteKeyObjects(Drv_FCB* block) {
  HostFile* file = block->hostFile;
  if (file == nullptr || file->keyObjects == nullptr) return;
  for (uint32_t i = 0; i < block->keyCount; ++i) {
    KeyObject* object = file->keyObjects[i];
    if (object == nullptr) continue;
    // The key descriptors are the host's and outlive this control block: a reference left
    // in them would hand the next control block a deleted object.
    if (block->keys != nullptr && block->keys[i].keyObject == object) {
      block->keys[i].keyObject = nullptr;
    }
    _free(object);
  }
  forgetDriverMade(file->keyObjects);
  _free(file->keyObjects);
  file->keyObjects = nullptr;
}
