// The builder window as the driver's own resource: the "ASCII Driver String Builder" with its
// controls, their texts, positions, sizes, pictures, tips and help topic, as one table of data
// that the builder registers with the host's window services.
#pragma once

#include <cstdint>

#include "engine/switch_table.h"
#include "host/ui/window.h"

constexpr char kBuilderResourceName[] = "ASCMETA$ASCMEoff";
constexpr char kBuilderWindowName[] = "P5$BUILDERWINDOW";
constexpr char kBuilderHelpTopic[] = "~DrvStrAscii";

// The numbers of the window's controls (what Qor$ACCEPTED answers): the switches' from their
// rows, then the buttons.
namespace builder_control {
constexpr uint16_t ctrlZIsEof = engine::switchRow(engine::Switch::ctrlZIsEof).builderControl;
constexpr uint16_t clip = engine::switchRow(engine::Switch::clip).builderControl;
constexpr uint16_t buffers = engine::switchRow(engine::Switch::fileBuffers).builderControl;
constexpr uint16_t tab = engine::switchRow(engine::Switch::tab).builderControl;
constexpr uint16_t endOfRecord = engine::switchRow(engine::Switch::endOfRecord).builderControl;
constexpr uint16_t quickScan = engine::switchRow(engine::Switch::quickScan).builderControl;
constexpr uint16_t help = 7;
constexpr uint16_t ok = 8;
constexpr uint16_t cancel = 9;
}  // namespace builder_control

extern const host::WindowResource kBuilderWindow;
