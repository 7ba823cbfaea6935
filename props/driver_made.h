// A process-wide record of the objects the driver made for the host's own descriptors (the
// key-object arrays of a HostFile, the names set on memo entries). Those outlive the control
// block that made them, so the record does too: a later block tells its own objects from the
// host's by it, and frees only its own. Thread-safe.
#pragma once

// Notes that the driver made `object`. Answers false when the note cannot be kept (memory
// refused); the object is then not the driver's to free later.
bool noteDriverMade(const void* object);
// Whether `object` is one the driver made and has not forgotten.
bool isDriverMade(const void* object);
// Forgets `object`; answers whether it was the driver's.
bool forgetDriverMade(const void* object);
