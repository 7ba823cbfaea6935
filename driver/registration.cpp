// The registration record Asc$DrvReg with its support lists: what the host learns of the
// driver (name, entry function, capabilities, control block sizes, supported operations and
// field types).
#include "driver/registration.h"

#include <cstddef>

#include "design/meta_interface.h"
#include "host/operations.h"

namespace {

// A count byte and the 38 operation codes, then a count byte and the two field types.
constexpr uint8_t kSupportLists[] = {
    38, 1,  51, 4,  59, 52, 14, 7,  9,  10, 13, 29, 53, 16, 72, 20, 21, 23,  24, 25, 27,
    61, 31, 30, 54, 55, 66, 37, 38, 63, 60, 41, 43, 71, 48, 50, 98, 99, 102, 2,  18, 22,
};
static_assert(sizeof kSupportLists == 1 + 38 + 1 + 2);
static_assert(sizeof(QOR_MAKER_NOTICE) <= 41, "the maker notice holds at most 40 characters");

}  // namespace

extern "C" QOR_DRIVER_EXPORT const DrvReg Asc$DrvReg = {
    "ASCII",
    "QorASCX.DLL",
    QOR_MAKER_NOTICE,
    "ASCII (Text)",
    &ASCII,
    {0x05, 0x00, 0x80, 0x04},  // bits 0, 2, 23 and 26
    {0x00, 0xFF, 0xFE, 0xFE, 0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF,
     0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0},
    sizeof(Drv_FLD),
    sizeof(Drv_KCB),
    sizeof(Drv_MCB),
    sizeof(Drv_FCB),
    {},
    kSupportLists,
    "QorASCS.DLL",
    &AscMetaInterfaceFactory,
};
