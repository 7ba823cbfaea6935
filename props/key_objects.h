// The key objects: the host's handles for the keys of a file, made by the driver on the
// first request for one (file property 0x7c6b of a field index) and kept in the HostFile's
// keyObjects array (one entry per key) until the command CLEANUP deletes them, across control
// blocks: a block that ends leaves them to the next one of the declaration. A key that
// already has an object (from the host or an earlier request) keeps it. Not thread-safe for
// one control block.
#pragma once

#include <cstdint>

#include "base/records.h"

// Key n's (1-based) object, making the objects of all keys that have none first. Null when
// n names no key or memory is refused.
KeyObject* keyObjectFor(Drv_FCB* block, uint32_t n);

// Whether the HostFile's keyObjects array is one the driver made (through keyObjectFor, for
// this or an earlier control block of the declaration), rather than a list of the host's.
bool driverMadeKeyObjects(const HostFile* file);
// Points the driver's own key objects of the declaration at this block's keys, and gives
// each key without an object its old one back: the program still holds those objects.
void adoptKeyObjects(Drv_FCB* block);

// Deletes the objects listed in the HostFile's keyObjects and the array (keys that refer to
// a deleted object lose the reference). Nothing happens without the array.
void deleteKeyObjects(Drv_FCB* block);
