// The records that the driver and its host runtime share byte by byte: the host's file
// declaration (HostFile), the driver's file control block (Drv_FCB), the field, key and memo
// descriptors, the host's key handle and the registration record. They are byte-packed. On
// i386 every address is 4 bytes and the records have the exact sizes the host expects; on
// x86-64 the address fields widen to 8 bytes and nothing else changes.
#pragma once

#include <cstddef>
#include <cstdint>

struct Drv_FCB;
struct Drv_FLD;
struct Drv_KCB;
struct Drv_MCB;
struct FileBuffer;
struct RecordLayout;
class TraceFile;
class DictionaryDescription;

// Argument slots and the entry's result are pointer-sized integers.
using Slot = intptr_t;
using EntryResult = uintptr_t;

#pragma pack(push, 1)

// A text address and a 32-bit length. Length -1: the text ends with a NUL; -2: its first byte
// holds the length and the text follows it; any other value is the length. The string
// arguments popped from the host's string stack use the same two words.
struct HostString {
  char* text;
  int32_t length;
};

// The host's key handle. The driver sets only the two references.
struct KeyObject {
  uint8_t hostReserved1[16];
  Drv_KCB* key;  // bytes 16..19 on i386
  uint8_t hostReserved2[9];
  struct HostFile* file;  // bytes 29..32 on i386
};

// One (field, direction) pair of a key.
struct Drv_KeyComponent {
  Drv_FLD* field;
  int32_t direction;
};

// The host's key descriptor (33 bytes on i386). keyState[0] is the key's flag byte (keyFlags);
// the other eight bytes of the key's state record belong to the host.
struct Drv_KCB {
  Drv_FCB* file;
  char* name;
  char* label;
  uint8_t keyState[9];
  Drv_KeyComponent* components;
  uint32_t componentCount;
  KeyObject* keyObject;
};

// The host's memo/BLOB descriptor (28 bytes on i386); the last 8 bytes are the host's.
struct Drv_MCB {
  char* name;
  char* label;
  char* buffer;
  uint32_t size;
  uint32_t memoFlags;  // 0x04 BLOB, 0x02 reported by memo property 0x7321
  uint8_t hostReserved[8];
};

// One position of the record layout (50 bytes on i386), built by the driver at binding.
struct Drv_FLD {
  uint8_t type;  // 22 group, 18 string
  uint32_t offset;
  char* name;
  char* label;
  char* externalName;
  uint32_t memberCount;
  uint32_t elementCount;
  uint32_t size;
  uint32_t overlaid;
  uint32_t overField;
  uint32_t position;
  uint8_t nameFromLabel;
  uint32_t elementSize;
  char* picture;
};

// The host's object for one file declaration instance. The driver reads the fields up to
// keepRegistered and writes only controlBlock and keyObjects; the rest is the host's own.
struct HostFile {
  Drv_FCB* controlBlock;
  HostString declaredName;
  HostString driverOptions;
  HostString ownerText;
  char* hostRecordBuffer;
  uint32_t hostRecordLength;
  const RecordLayout* recordLayout;
  KeyObject** keyObjects;
  DictionaryDescription* dictionaryDescription;
  Drv_MCB* memoHandles;
  uint8_t hostKeyCount;
  uint8_t hostMemoCount;
  uint8_t attributeBits;  // 0x02..0x40 -> attributes 0x01..0x20; 0x10 also: take no lock
  uint8_t optionBits;     // 0x02: no operation trace
  int32_t keepRegistered;
  // --- host-private from here on ---
  const struct DrvReg* driver;  // the driver that serves this declaration
  Drv_KCB* hostKeys;            // key descriptors handed to the control block
  Drv_MCB* hostMemos;           // memo descriptors handed to the control block
  int32_t watchSlot;            // the 32-bit slot reported by file property 0x7352
  int32_t activeMode;           // the mode passed to Qor$activate_drv, -1 while not active
  int32_t logoutNumber;         // reported by file property 0x7301
  Drv_FCB* keysBlock;           // the block Qor$activate_drv made the hostKeys' file, or null
};

// The driver's file control block (228 bytes on i386). The header is shared with the host's
// state and trace services; the engine part follows. The last byte is reserved.
struct Drv_FCB {
  char* fileName;
  char* label;
  char* owner;
  char* driverString;
  uint8_t attributes;  // 0x02 createAllowed, 0x08 noLock, 0x10 oemText
  char* recordBuffer;
  uint32_t recordSize;
  Drv_MCB* memos;
  uint32_t memoCount;
  Drv_KCB* keys;
  uint32_t keyCount;
  Drv_FLD* fields;
  uint32_t fieldCount;
  int32_t lastOpenMode;
  int32_t lastOperation;
  int32_t lastOperationError;
  int32_t sequenceOperation;
  uint32_t requestFlags;
  uint32_t
      stateFlags;  // 0x01 open, 0x02 BYTES answers the record, 0x40 write access, 0x80 deny write
  uint32_t changedTexts;  // 1 name, 2 owner, 4 driver string set through a property
  int32_t lastResult;
  TraceFile* trace;
  uint8_t disposePending;
  uint8_t hostReserved1[4];
  Drv_KCB* altOrderKey;
  uint8_t hostReserved2[8];
  uint16_t levelSetting;
  int16_t levelActive;
  char* extraText;
  const struct DrvReg* registration;
  HostFile* hostFile;
  Drv_KCB* orderKey;
  char* savedPosition;
  uint32_t savedPositionLength;
  char* pendingPosition;
  uint32_t pendingPositionLength;
  char* resetPosition;
  uint32_t resetPositionLength;
  int32_t holdArgument;
  int32_t setKeyArgument;
  uint32_t setPointer;
  uint8_t rebindRequested;
  Drv_KCB* lastKey;
  uint32_t* dateTimeStarts;
  uint32_t dateTimeStartCount;
  // --- engine part ---
  uint8_t engineFlags;  // EngineFlag bits
  uint8_t lockDepth;
  FileBuffer* fileBuffer;
  uint32_t recordStart;
  uint32_t recordBytes;
  uint32_t fileLength;
  uint32_t nextPosition;
  uint32_t bufferSize;
  char* bufferMemory;
  char* replyBuffer;
  uint32_t replyCapacity;
  uint8_t* marker;
  int32_t markerLength;
  int32_t tabSize;
  uint8_t clip;
  uint8_t ctrlZChecked;
  char* oemCopy;
  uint8_t reserved[1];
};

using EntryFunction = EntryResult (*)(int32_t code, HostFile* file, Slot* arguments);
class AscMetaInterface;
using DesignFactory = AscMetaInterface* (*)();

// The registration record (191 bytes on i386), exported by the driver as Asc$DrvReg.
struct DrvReg {
  char driverName[21];
  char companionLibrary[13];
  char makerNotice[41];
  char description[31];
  EntryFunction entryAddress;
  uint8_t capabilityFlags[4];
  uint8_t hostTable[28];
  uint32_t fldSize;
  uint32_t kcbSize;
  uint32_t mcbSize;
  uint32_t fcbSize;
  uint8_t reserved[12];
  const uint8_t* supportLists;
  char secondLibrary[13];
  DesignFactory designFactory;
};

#pragma pack(pop)

// Bits of Drv_FCB::attributes.
namespace attribute {
constexpr uint8_t createAllowed = 0x02;
constexpr uint8_t noLock = 0x08;
constexpr uint8_t oemText = 0x10;
}  // namespace attribute

// Bits of Drv_FCB::stateFlags that the driver and the host both name.
namespace state {
constexpr uint32_t open = 0x01;
constexpr uint32_t bytesOfRecord = 0x02;
constexpr uint32_t stream = 0x08;
constexpr uint32_t locked = 0x10;
constexpr uint32_t writeAccess = 0x40;
constexpr uint32_t denyWrite = 0x80;
}  // namespace state

// Bits of Drv_FCB::requestFlags (after-operation requests).
namespace request {
constexpr uint32_t clearError = 0x01;
constexpr uint32_t resetSequence = 0x02;
constexpr uint32_t recordOperation = 0x04;
constexpr uint32_t setSequence = 0x10;
constexpr uint32_t dropPending = 0x20;
}  // namespace request

// Bits of Drv_FCB::engineFlags.
namespace engine_flag {
constexpr uint8_t hasRecord = 0x01;
constexpr uint8_t shareDenyNone = 0x02;
constexpr uint8_t readOnly = 0x04;
constexpr uint8_t quickScan = 0x08;
// The next append may take the usual path without asking again: endsWithMarker is set, the
// file is writable and not shared, its text is not converted, its window is buffered and the
// marker is 1 to 8 bytes. Set only with endsWithMarker; cleared with it (open, a new marker, a
// re-binding, any write that may leave the end otherwise), by close and by every re-attach of
// the window (QUICKSCAN, FILEBUFFERS).
constexpr uint8_t plainAppends = 0x10;
constexpr uint8_t ctrlZIgnored = 0x20;
// The file, as far as this open has written it, ends with the marker: an append to a file only
// this program writes need not look at the bytes before it again. Cleared by open, by a new
// marker and by any write that may have left the end otherwise.
constexpr uint8_t endsWithMarker = 0x40;
// Reads may take the usual line's path without asking again: others cannot change the file
// (or QUICKSCAN is on), the marker is one or two different control bytes, neither a Ctrl-Z,
// the block has its window and its record, the record's width is one the fast path reads, the
// text is not converted, and every switch the usual read does not carry out is at its initial
// value. Kept by engine::notePlainReads wherever one of these changes (the sharing, a switch,
// the window made or freed, a binding); never set by hand.
constexpr uint8_t plainReads = 0x80;
}  // namespace engine_flag

// Field type codes.
namespace field_type {
constexpr uint8_t date = 4;
constexpr uint8_t time = 5;
constexpr uint8_t packedDecimal = 0x0a;
constexpr uint8_t packedDecimalUnsigned = 0x0b;
constexpr uint8_t string = 0x12;
constexpr uint8_t cstring = 0x13;
constexpr uint8_t pstring = 0x14;
constexpr uint8_t group = 0x16;
}  // namespace field_type

#if defined(__i386__)
static_assert(sizeof(DrvReg) == 191);
static_assert(sizeof(Drv_FCB) == 228);
static_assert(sizeof(Drv_FLD) == 50);
static_assert(sizeof(Drv_KCB) == 33);
static_assert(sizeof(Drv_MCB) == 28);
static_assert(sizeof(KeyObject) == 33);
static_assert(offsetof(KeyObject, key) == 16 && offsetof(KeyObject, file) == 29);
static_assert(offsetof(DrvReg, companionLibrary) == 21);
static_assert(offsetof(DrvReg, makerNotice) == 34);
static_assert(offsetof(DrvReg, description) == 75);
static_assert(offsetof(DrvReg, entryAddress) == 106);
static_assert(offsetof(DrvReg, capabilityFlags) == 110);
static_assert(offsetof(DrvReg, hostTable) == 114);
static_assert(offsetof(DrvReg, fldSize) == 142);
static_assert(offsetof(DrvReg, kcbSize) == 146);
static_assert(offsetof(DrvReg, mcbSize) == 150);
static_assert(offsetof(DrvReg, fcbSize) == 154);
static_assert(offsetof(DrvReg, reserved) == 158);
static_assert(offsetof(DrvReg, supportLists) == 170);
static_assert(offsetof(DrvReg, secondLibrary) == 174);
static_assert(offsetof(DrvReg, designFactory) == 187);
static_assert(offsetof(Drv_FCB, engineFlags) == 171);
#endif
