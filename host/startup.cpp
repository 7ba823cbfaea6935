// Library start-up and shutdown, and the per-thread blocks of THR$GetInstance.
//
// Each module's bookkeeping (in ModuleDescriptor::hostPrivate) holds a pthread key and a list
// of every thread's block. The key's destructor frees a thread's block when the thread ends;
// the list lets __systerm free the blocks of threads that are still running (the main thread
// among them, which runs no key destructors at exit). __systerm must not race with other
// threads that still use the module: at process detach none do.
#include "host/startup.h"

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

#include "host/os/memory.h"

namespace {

struct Bookkeeping;

// Each block starts with this header; the module's bytes follow, aligned for any type.
struct alignas(std::max_align_t) BlockHeader {
  Bookkeeping* owner;
  BlockHeader* previous;
  BlockHeader* next;
};

struct Bookkeeping {
  pthread_key_t key;
  pthread_mutex_t mutex;
  BlockHeader* blocks;
};

std::mutex bookkeepingMutex;  // guards making and dropping a module's bookkeeping

void* blockData(BlockHeader* header) {
  return header + 1;
}

void unlinkBlock(Bookkeeping& owner, BlockHeader* header) {
  if (header->previous) header->previous->next = header->next;
  if (header->next) header->next->previous = header->previous;
  if (owner.blocks == header) owner.blocks = header->next;
}

// The key destructor: the thread ends, its block goes.
void freeThreadBlock(void* value) {
  BlockHeader* header = static_cast<BlockHeader*>(value);
  Bookkeeping& owner = *header->owner;
  pthread_mutex_lock(&owner.mutex);
  unlinkBlock(owner, header);
  pthread_mutex_unlock(&owner.mutex);
  _free(header);
}

Bookkeeping* loadBookkeeping(ModuleDescriptor* module) {
  return static_cast<Bookkeeping*>(__atomic_load_n(&module->hostPrivate, __ATOMIC_ACQUIRE));
}

// The module's bookkeeping, made on first use (null when it cannot be made).
Bookkeeping* bookkeeping(ModuleDescriptor* module) {
  if (Bookkeeping* existing = loadBookkeeping(module)) return existing;
  std::lock_guard<std::mutex> guard(bookkeepingMutex);
  if (Bookkeeping* existing = loadBookkeeping(module)) return existing;
  Bookkeeping* made = new (std::nothrow) Bookkeeping{};
  if (!made) return nullptr;
  if (pthread_key_create(&made->key, freeThreadBlock) != 0) {
    delete made;
    return nullptr;
  }
  pthread_mutex_init(&made->mutex, nullptr);
  __atomic_store_n(&module->hostPrivate, made, __ATOMIC_RELEASE);
  return made;
}

void dropBookkeeping(ModuleDescriptor* module) {
  std::lock_guard<std::mutex> guard(bookkeepingMutex);
  Bookkeeping* owner = loadBookkeeping(module);
  if (!owner) return;
  // Deleting the key first means no thread's destructor runs for these blocks any more.
  pthread_key_delete(owner->key);
  pthread_mutex_lock(&owner->mutex);
  for (BlockHeader* header = owner->blocks; header;) {
    BlockHeader* next = header->next;
    _free(header);
    header = next;
  }
  owner->blocks = nullptr;
  pthread_mutex_unlock(&owner->mutex);
  pthread_mutex_destroy(&owner->mutex);
  __atomic_store_n(&module->hostPrivate, nullptr, __ATOMIC_RELEASE);
  delete owner;
}

// A write that would take a file past the process's file-size limit (RLIMIT_FSIZE) raises
// SIGXFSZ, whose default action ends the whole process: every other file's confirmed but
// buffered lines would be lost with it. Ignored, the write fails with EFBIG instead, and the
// file primitives report that like any failed write. A handler the program installed itself
// (or an ignore it chose) is left alone.
void ignoreFileSizeSignal() {
  struct sigaction current {};
  if (sigaction(SIGXFSZ, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace

extern "C" {

int32_t __sysinit(void* /*instance*/, ModuleDescriptor* module, void* /*reserved*/) {
  if (!module) return 0;
  ignoreFileSizeSignal();
  if (module->threadStorageSize > 0 && !bookkeeping(module)) return 0;
  for (uint32_t i = 0; i < module->unitCount; ++i) {
    if (module->units[i].startup) module->units[i].startup();
  }
  return 1;
}

int32_t __systerm(ModuleDescriptor* module) {
  if (!module) return 0;
  for (uint32_t i = module->unitCount; i > 0; --i) {
    if (module->units[i - 1].shutdown) module->units[i - 1].shutdown();
  }
  dropBookkeeping(module);
  return 1;
}

int32_t __systhrinit(ModuleDescriptor* module) {
  if (!module) return 0;
  if (module->threadStorageSize == 0) return 1;
  return THR$GetInstance(module) ? 1 : 0;
}

int32_t __systhrterm(ModuleDescriptor* module) {
  if (!module) return 0;
  Bookkeeping* owner = loadBookkeeping(module);
  if (!owner) return 1;
  if (void* value = pthread_getspecific(owner->key)) {
    pthread_setspecific(owner->key, nullptr);
    freeThreadBlock(value);
  }
  return 1;
}

void* THR$GetInstance(ModuleDescriptor* module) {
  if (!module || module->threadStorageSize == 0) return nullptr;
  Bookkeeping* owner = bookkeeping(module);
  if (!owner) return nullptr;
  if (void* value = pthread_getspecific(owner->key)) {
    return blockData(static_cast<BlockHeader*>(value));
  }
  // _calloc zero-fills the block, as a thread's storage starts.
  void* memory = _calloc(1, sizeof(BlockHeader) + module->threadStorageSize);
  if (!memory) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(memory);
  header->owner = owner;
  if (pthread_setspecific(owner->key, header) != 0) {
    _free(header);
    return nullptr;
  }
  pthread_mutex_lock(&owner->mutex);
  header->next = owner->blocks;
  if (owner->blocks) owner->blocks->previous = header;
  owner->blocks = header;
  pthread_mutex_unlock(&owner->mutex);
  return blockData(header);
}

}  // extern "C"
