// The builder window as the driver's own resource: the "ASCII Driver String Builder" with its
// controls, their texts, positions, sizes, pictures, tips and help topic, as one table of data
// that the builder registers with the host's window services.
#pragma once

#include <cstdint>

#include "host/ui/window.h"

constexpr char kBuilderResourceName[] = "ASCMETA$ASCMEoff";
constexpr char kBuilderWindowName[] = "P5$BUILDERWINDOW";
constexpr char kBuilderHelpTopic[] = "~DrvStrAscii";

// The numbers of the window's controls (what Qor$ACCEPTED answers).
namespace builder_control {
constexpr uint16_t ctrlZIsEof = 1;
constexpr uint16_t clip = 2;
constexpr uint16_t buffers = 3;
constexpr uint16_t tab = 4;
constexpr uint16_t endOfRecord = 5;
constexpr uint16_t quickScan = 6;
constexpr uint16_t help = 7;
constexpr uint16_t ok = 8;
constexpr uint16_t cancel = 9;
}  // namespace builder_control

extern const host::WindowResource kBuilderWindow;
