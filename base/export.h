// Symbol visibility. Both libraries hide everything by default: the host runtime exports its
// services (for drivers and tools) with QOR_HOST_API, and the driver exports exactly its entry
// function and registration record with QOR_DRIVER_EXPORT.
#pragma once

#define QOR_HOST_API __attribute__((visibility("default")))
#define QOR_DRIVER_EXPORT __attribute__((visibility("default")))
