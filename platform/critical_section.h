// Critical sections as the driver knows them from its original platform, on POSIX: recursive
// mutexes (a thread that holds one may enter it again and must leave it as often).
#pragma once

#include <pthread.h>

#include "host/export.h"

struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};

extern "C" {
QOR_HOST_API void InitializeCriticalSection(CRITICAL_SECTION* section);
QOR_HOST_API void EnterCriticalSection(CRITICAL_SECTION* section);
QOR_HOST_API void LeaveCriticalSection(CRITICAL_SECTION* section);
QOR_HOST_API void DeleteCriticalSection(CRITICAL_SECTION* section);
}
