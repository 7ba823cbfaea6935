// The registration record Asc$DrvReg with its support lists: what the host learns of the
// driver (name, entry function, capabilities, control block sizes, supported operations and
// field types).
#include "driver/registration.h"

#include <cstddef>

#include "design/meta_interface.h"
#include "driver/operation_table.h"

static_assert(sizeof(QOR_MAKER_NOTICE) <= 41, "the maker notice holds at most 40 characters");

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
    kSupportLists.data(),
    "QorASCS.DLL",
    &AscMetaInterfaceFactory,
};
