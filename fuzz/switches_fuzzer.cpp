// Driver strings and single switch commands on arbitrary text: the driver string applied by an
// open, then switch commands one by one as SEND hands them over, with the file read and
// written under the settings they leave. Checked here besides the sanitizers' faults:
//  - an open never fails because of its driver string;
//  - every command that names a switch answers the value the switch had before it;
//  - the settings stay usable (a marker of at least one byte, the buffer the file reads
//    through) and a read always moves on;
//  - a plain record written under any settings reads back as it was written.
//
// Input: record size, open mode, the driver string, then switch commands, one per line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/file_buffer.h"
#include "engine/file_ops.h"
#include "engine/position.h"
#include "engine/records_io.h"
#include "engine/switches.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t kLongestRecord = 300;
constexpr size_t kLongestDriverString = 400;
constexpr int32_t kModes[] = {0x22, 0x42, 0x20, 0x40, 0x12, 0x02};
constexpr char kFileBytes[] =
    "first line\r\nsecond\tline\r\n\r\nbare line feed\nctrl\x1az\r\n"
    "a line that is longer than some records are, to be skipped in part\r\nlast";

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "%s %s\n", what, detail.c_str());
  std::abort();
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The switch a command names and the answer it must give (what the setting was).
bool expectedReply(const Drv_FCB* block, const std::string& command, std::string* reply) {
  const std::string name = upper(command);
  if (startsWith(name, "FILEBUFFERS")) {
    *reply = std::to_string(block->bufferSize);
  } else if (startsWith(name, "QUICKSCAN")) {
    *reply = (block->engineFlags & engine_flag::quickScan) ? "ON" : "OFF";
  } else if (startsWith(name, "ENDOFRECORD")) {
    *reply = std::string(reinterpret_cast<const char*>(block->marker), block->markerLength);
  } else if (startsWith(name, "CTRLZISEOF")) {
    *reply = (block->engineFlags & engine_flag::ctrlZIgnored) ? "OFF" : "ON";
  } else if (startsWith(name, "CLIP")) {
    *reply = block->clip == 1 ? "ON" : "OFF";
  } else if (startsWith(name, "TAB")) {
    *reply = std::to_string(block->tabSize);
  } else {
    return false;
  }
  return true;
}

void checkSettings(const Drv_FCB* block) {
  if (!block->marker || block->markerLength < 1) fail("the marker was lost");
  const FileBuffer* buffer = block->fileBuffer;
  if (!buffer) fail("the open file has no FileBuffer");
  if (block->bufferMemory &&
      (buffer->data != block->bufferMemory || buffer->capacity != block->bufferSize)) {
    fail("the FileBuffer does not use the file's buffer memory");
  }
  if (buffer->isBuffered() != ((block->engineFlags & engine_flag::quickScan) != 0)) {
    fail("the buffering mode does not follow QUICKSCAN");
  }
  if (buffer->validBytes > buffer->capacity) fail("the window holds more than its capacity");
}

// Reads every record from the start; each successful read must move on.
void readAll(Drv_FCB* block) {
  engine::set(block);
  for (uint32_t reads = 0;; ++reads) {
    const uint32_t before = block->nextPosition;
    if (engine::next(block) != 0) return;
    if (block->nextPosition <= before) fail("NEXT did not move on");
    if (reads > sizeof kFileBytes + 4096) fail("NEXT never reached the end");
  }
}

// A record without tabs, Ctrl-Z or marker bytes reads back as it was written (padded).
void writeAndReadBack(Drv_FCB* block, const std::string& data) {
  if (block->engineFlags & engine_flag::readOnly) return;
  std::string record = data.substr(0, block->recordSize);
  for (char& c : record) {
    const bool special = c == 9 || c == 26 || c == static_cast<char>(block->marker[0]);
    if (special) c = 'x';
  }
  record.resize(block->recordSize, ' ');
  std::memcpy(block->recordBuffer, record.data(), block->recordSize);
  if (engine::write(block, 0, block->recordSize) != 0) return;  // the disk is not at fault here
  const uint32_t at = engine::pointer(block);
  std::memset(block->recordBuffer, '?', block->recordSize);
  const int32_t error = engine::readAt(block, at);
  const uint64_t window = uint64_t{block->recordSize} + block->markerLength;
  // A marker that begins with Ctrl-Z while Ctrl-Z ends the file: a line of no data then reads
  // as the end of the file, as the format has it.
  const bool readsAsEnd = block->marker[0] == 26 &&
                          !(block->engineFlags & engine_flag::ctrlZIgnored) &&
                          record.find_first_not_of(' ') == std::string::npos && block->clip == 1;
  if (error == 33 && readsAsEnd) return;
  if (error != 0) {
    if (block->fileBuffer->capacity < window) return;  // no window to read through
    fail("a written record cannot be read back, error", std::to_string(error));
  }
  if (std::string(block->recordBuffer, block->recordSize) != record) {
    fail("a written record reads back otherwise:", record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::capAllocations(1 << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t recordSize = 1 + input.upTo(kLongestRecord - 1);
  const int32_t mode = kModes[input.byte() % 6];
  std::string driverString = input.text(kLongestDriverString);
  driverString = driverString.substr(0, driverString.find('\0'));
  const std::string commands = input.rest();

  const std::string path =
      fuzz::writeScratchFile("switches.txt", std::string(kFileBytes, sizeof kFileBytes - 1));
  fuzz::Block block(path, recordSize, driverString);
  if (!block.ready()) return 0;
  if (engine::openFile(block.get(), mode) != 0) fail("an open failed because of its driver string");
  checkSettings(block.get());
  readAll(block.get());

  size_t from = 0;
  while (from < commands.size()) {
    size_t to = commands.find('\n', from);
    if (to == std::string::npos) to = commands.size();
    std::string command = commands.substr(from, to - from);
    from = to + 1;
    command = command.substr(0, command.find('\0'));

    std::string expected;
    const bool names = expectedReply(block.get(), command, &expected);
    const char* reply = nullptr;
    uint32_t length = 0;
    if (engine::applySwitch(block.get(), command.c_str(), &reply, &length) != 0) {
      fail("a switch command failed:", command);
    }
    const std::string answered = reply ? std::string(reply, length) : std::string();
    if (names && (!reply || answered != expected)) {
      fail("a switch command answered otherwise than the setting was:", command);
    }
    if (!names && reply) fail("a text that names no switch was answered:", command);
    checkSettings(block.get());
    readAll(block.get());
    writeAndReadBack(block.get(), command);
  }
  engine::closeFile(block.get());
  return 0;
}
