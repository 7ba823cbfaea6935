// The host's text services: NUL-terminated copies of host strings, upper-casing, the equals
// sign test of the switch syntax, type names and sizes, and the OEM/ANSI conversion of a
// record's string fields. Thread-safe.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/records.h"

extern "C" {
// A new NUL-terminated copy of a host string (length -1, -2 or n; see HostString), freed with
// _free; null when text is null or memory is refused.
QOR_HOST_API char* _drv_MakeCSTRING(const char* text, int32_t length);
// Upper-cases a NUL-terminated text in place (ASCII letters only).
QOR_HOST_API void _drv_Strup(char* text);
// At *cursor (just after a switch name): skips blanks; when an '=' follows, steps over it and
// the blanks after it, leaves *cursor on the value and answers 1; otherwise answers 0 and
// leaves *cursor unchanged.
QOR_HOST_API int32_t _drv_hasEqualSign(const char** cursor);
// The host's name of a field type code ("STRING", "GROUP", ...). Static, never null.
QOR_HOST_API const char* _drv_GetTypeName(uint8_t type);
// The storage size of one element of a field type (0 for types without a fixed size).
QOR_HOST_API uint32_t Qor$TypeSize(uint8_t type);
// Converts the string fields of a record in place between code page 437 (OEM) and code page
// 1252 (ANSI), by the layout. A null layout converts nothing (without a layout the record's
// size is unknown). Characters the target set lacks become '?' (see host/oem_ansi.cpp).
QOR_HOST_API void Qor$OEMTOANSIdesc(char* record, const RecordLayout* layout);
QOR_HOST_API void Qor$ANSITOOEMdesc(char* record, const RecordLayout* layout);
// Fills a record by its layout: string fields with the fill byte (blank for 0), numeric
// fields with zeros (Qor$CLEAR of the operation CLEAR).
QOR_HOST_API void Qor$CLEAR(char* record, const RecordLayout* layout, int32_t fill);
}
