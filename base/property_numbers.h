// The host's property numbers that the driver answers, one name for each number. The same
// number can mean related things for a file, a field, a memo or a key (0x7316 is the name of
// each); the tables of each kind say what it answers there.
#pragma once

#include <cstdint>

namespace prop {

// Texts and names.
constexpr int32_t name = 0x7316;  // file name, field/memo/key name
constexpr int32_t label = 0x7317;
constexpr int32_t owner = 0x7315;
constexpr int32_t driverString = 0x7314;
constexpr int32_t driverName = 0x730d;    // get: the driver's name; set: change driver by name
constexpr int32_t changeDriver = 0x734f;  // set: change driver by registration reference
constexpr int32_t typeName = 0x7c01;
constexpr int32_t picture = 0x7353;
constexpr int32_t extraText = 0x7346;

// Capabilities of the driver.
constexpr int32_t capability24 = 0x730e;
constexpr int32_t capability22 = 0x7344;
constexpr int32_t supportsOperation = 0x7348;  // index: an operation code
constexpr int32_t supportsType = 0x7349;       // index: a field type code

// Counts.
constexpr int32_t keyCount = 0x730f;
constexpr int32_t fieldCount = 0x7312;  // file: fields; field: a group's members
constexpr int32_t blobCount = 0x7310;
constexpr int32_t memoCount = 0x7311;

// Attributes and state of the file.
constexpr int32_t attribute01 = 0x7313;
constexpr int32_t createAllowed = 0x7cc6;
constexpr int32_t attribute04 = 0x7319;
constexpr int32_t noLock = 0x7c95;
constexpr int32_t oemText = 0x7318;
// stateFlags 0x0400 and 0x1000: a WATCH and a HOLD the host took before the position.
constexpr int32_t watchTaken = 0x7304;
constexpr int32_t holdTaken = 0x7305;
constexpr int32_t level = 0x7306;  // get: stateFlags 0x4000; set: the level request
constexpr int32_t levelActive = 0x7307;
constexpr int32_t orderKey = 0x7300;
constexpr int32_t lastKey = 0x7359;
constexpr int32_t logoutNumber = 0x7301;
constexpr int32_t watchSlot = 0x7352;
constexpr int32_t recordDescription = 0x734b;
constexpr int32_t fileLength = 0x7347;

// Logging.
constexpr int32_t logMessage = 0x7302;
constexpr int32_t logFile = 0x7303;
constexpr int32_t traceOptionA = 0x7329;
constexpr int32_t traceOptionB = 0x734e;

// Fields and memos.
constexpr int32_t keyReference = 0x7c6b;  // index: a key number
constexpr int32_t size = 0x7cb9;
constexpr int32_t dimension = 0x7323;
constexpr int32_t overField = 0x7324;
constexpr int32_t memoReference = 0x7cc9;
constexpr int32_t contents = 0x7cbf;  // memo contents; routes index 0 to the fields
constexpr int32_t contentsToo = 0x7c00;
constexpr int32_t memoAttribute02 = 0x7321;
constexpr int32_t combinedViewOnly = 0x7322;  // no answer of its own; mapped in the combined view

// Keys.
constexpr int32_t componentCount = 0x731a;
constexpr int32_t keyIndexOrFlag01 = 0x731b;  // keyFlags 0x20 (an INDEX) or 0x01
constexpr int32_t keyFlag02 = 0x731c;
constexpr int32_t keyFlag04 = 0x731d;
constexpr int32_t keyFlag10 = 0x731e;
constexpr int32_t componentDirection = 0x7320;
constexpr int32_t componentField = 0x731f;
constexpr int32_t keyFile = 0x7326;

}  // namespace prop
