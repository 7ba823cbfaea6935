// The record scans on arbitrary bytes: the forward scan (fast and byte-by-byte paths) and the
// backward search, for any record length, marker, Ctrl-Z setting, tab size, buffer size and
// buffering mode, checked against a plain model of the text file format written from its
// definition. Any difference, like any fault the sanitizers see, ends the run.
//
// Input: record size, marker, settings, a few extra offsets, then the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_buffer.h"
#include "engine/file_ops.h"
#include "engine/scan.h"
#include "engine/switches.h"
#include "fuzz_support.h"

namespace {

constexpr char kTab = 9;
constexpr char kCtrlZ = 26;
using engine::kTabsKept;
constexpr uint32_t kLongestRecord = 300;
constexpr uint32_t kLongestMarker = 4;
constexpr size_t kLongestFile = 4096;
constexpr int32_t kReadDenyWrite = 0x20;  // buffered
constexpr int32_t kReadDenyNone = 0x40;   // pass-through

struct Scan {
  int32_t error;
  std::string record;
  uint32_t recordBytes;
};

struct Model {
  const std::string& file;
  uint32_t recordSize;
  std::string marker;
  bool ctrlZEnds;
  int32_t tab;

  bool markerAt(uint64_t at, uint64_t limit) const {
    return at + marker.size() <= limit && file.compare(at, marker.size(), marker) == 0;
  }

  // The forward scan from `start` (below the file's length); recordBytes before the scan is
  // `previousBytes`.
  Scan forward(uint32_t start, uint32_t previousBytes) const {
    Scan answer{0, std::string(recordSize, ' '), previousBytes};
    const uint64_t window = uint64_t{recordSize} + marker.size();
    const uint64_t end = std::min<uint64_t>(file.size(), start + window);
    if (ctrlZEnds && file[start] == kCtrlZ) {
      answer.error = 33;
      return answer;
    }
    uint64_t consumed = 0;
    uint64_t stored = 0;
    bool markerFound = false;
    while (consumed < recordSize && stored < recordSize && start + consumed < end) {
      if (markerAt(start + consumed, end)) {
        consumed += marker.size();
        markerFound = true;
        break;
      }
      const char c = file[start + consumed];
      if (ctrlZEnds && c == kCtrlZ) break;
      ++consumed;
      if (c != kTab) {
        answer.record[stored++] = c;
        continue;
      }
      int64_t spaces = 0;
      if (tab == kTabsKept) {
        answer.record[stored++] = kTab;
      } else if (tab > 0) {
        spaces = tab - static_cast<int64_t>(stored % static_cast<uint64_t>(tab));
      } else if (tab < 0) {
        spaces = -int64_t{tab};
      }
      for (; spaces > 0 && stored < recordSize; --spaces) answer.record[stored++] = ' ';
    }
    answer.recordBytes = static_cast<uint32_t>(consumed);
    if (!markerFound && file.size() > start + consumed) {
      uint64_t at = start + consumed;
      uint64_t skipped = 0;
      while (at < file.size()) {
        if (ctrlZEnds && file[at] == kCtrlZ) {
          ++skipped;
          break;
        }
        if (markerAt(at, file.size())) {
          skipped += marker.size();
          break;
        }
        ++skipped;
        ++at;
      }
      answer.recordBytes = static_cast<uint32_t>(consumed + skipped);
    }
    return answer;
  }

  // Where the record that ends just before `end` starts (none for 0): the nearest marker
  // that lies wholly below the one ending that record.
  std::optional<uint32_t> backward(uint32_t end) const {
    if (end == 0) return std::nullopt;
    const uint64_t m = marker.size();
    if (end <= m) return 0u;
    for (int64_t at = static_cast<int64_t>(end - m) - 1; at >= 0; --at) {
      if (markerAt(static_cast<uint64_t>(at), end)) return static_cast<uint32_t>(at + m);
    }
    return 0u;
  }
};

std::string show(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char code[8];
    std::snprintf(code, sizeof code, c >= 32 && c < 127 && c != '\\' ? "%c" : "\\x%02x", c);
    out += code;
  }
  return out;
}

[[noreturn]] void disagree(const char* what, uint32_t offset, const Scan& engine,
                           const Scan& expected) {
  std::fprintf(stderr,
               "%s at offset %u: error %d/%d, recordBytes %u/%u\n  engine [%s]\n  model  [%s]\n",
               what, offset, engine.error, expected.error, engine.recordBytes, expected.recordBytes,
               show(engine.record).c_str(), show(expected.record).c_str());
  std::abort();
}

Scan runScan(Drv_FCB* block, uint32_t start, bool fast, uint32_t previousBytes) {
  // Not spaces: the scan fills the record itself.
  std::memset(block->recordBuffer, '#', block->recordSize);
  block->recordBytes = previousBytes;
  const int32_t error =
      fast ? engine::forwardScan(block, start) : engine::forwardScanSlow(block, start);
  return {error, std::string(block->recordBuffer, block->recordSize), block->recordBytes};
}

constexpr int32_t kTabChoices[] = {8, 4, 1, 0, kTabsKept, -1, -3, 3, INT32_MAX, INT32_MIN};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::capAllocations(1 << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t recordSize = 1 + input.upTo(kLongestRecord - 1);
  std::string marker = input.text(kLongestMarker);
  if (marker.empty()) marker = "\r\n";
  const uint8_t settings = input.byte();
  const bool ctrlZEnds = (settings & 0x01) == 0;
  const bool buffered = (settings & 0x02) != 0;
  const int32_t tab =
      (settings & 0x80) ? static_cast<int32_t>(input.word()) : kTabChoices[(settings >> 2) % 10];
  // Buffer size: the open's default, or one chosen around the scan's window of L + M bytes.
  const uint32_t window = recordSize + static_cast<uint32_t>(marker.size());
  const uint32_t sizes[] = {0, recordSize, window - 1, window, window + 1, 64};
  const uint32_t bufferChoice = sizes[input.byte() % 6];
  std::vector<uint32_t> extraOffsets;
  for (uint8_t n = input.byte() % 8; n > 0; --n) extraOffsets.push_back(input.upTo(0xFFFF));
  std::string file = input.rest();
  if (file.size() > kLongestFile) file.resize(kLongestFile);

  const std::string path = fuzz::writeScratchFile("scan.txt", file);
  fuzz::Block block(path, recordSize);
  if (!block.ready()) return 0;
  if (engine::openFile(block.get(), buffered ? kReadDenyWrite : kReadDenyNone) != 0) std::abort();
  block.setMarker(marker);
  block->tabSize = tab;
  if (!ctrlZEnds) block->engineFlags |= engine_flag::ctrlZIgnored;
  if (bufferChoice != 0) engine::replaceBuffer(block.get(), bufferChoice);
  const uint32_t capacity = block->fileBuffer->capacity;
  const Model model{file, recordSize, marker, ctrlZEnds, tab};
  const uint32_t length = static_cast<uint32_t>(file.size());

  // The records in order from the start, then the chosen offsets.
  std::vector<uint32_t> starts;
  for (uint32_t at = 0; at < length && starts.size() < 256;) {
    starts.push_back(at);
    const Scan next = model.forward(at, 0);
    if (next.error != 0 || next.recordBytes == 0) break;
    at += next.recordBytes;
  }
  for (uint32_t offset : extraOffsets) {
    if (length > 0) starts.push_back(offset % length);
  }

  for (uint32_t start : starts) {
    const uint32_t previous = 0x5A5A5A5A;
    const Scan fast = runScan(block.get(), start, true, previous);
    const Scan slow = runScan(block.get(), start, false, previous);
    if (fast.error != slow.error || fast.record != slow.record ||
        fast.recordBytes != slow.recordBytes) {
      disagree("fast and slow scans differ", start, fast, slow);
    }
    if (capacity < window) {
      // The window cannot be held: the scan must fail, never answer a record.
      if (fast.error == 0) disagree("a scan without its window succeeded", start, fast, fast);
      continue;
    }
    const Scan expected = model.forward(start, previous);
    if (fast.error != expected.error || fast.record != expected.record ||
        fast.recordBytes != expected.recordBytes) {
      disagree("scan differs from the format", start, fast, expected);
    }
  }

  std::vector<char> scratch(engine::backwardScratchSize(block.get()));
  std::vector<uint32_t> ends = {length};
  for (uint32_t start : starts) ends.push_back(start);
  for (uint32_t end : ends) {
    int32_t error = 0;
    const std::optional<uint32_t> found =
        engine::backwardSearch(block.get(), end, scratch.data(), &error);
    if (error != 0) {
      // Only a buffered read through a window smaller than the search's block may fail.
      if (!buffered || capacity >= window) {
        std::fprintf(stderr, "backward search from %u failed with %d\n", end, error);
        std::abort();
      }
      continue;
    }
    const std::optional<uint32_t> expected = model.backward(end);
    if (found != expected) {
      std::fprintf(stderr, "backward search from %u: engine %d, model %d\n", end,
                   found ? static_cast<int>(*found) : -1,
                   expected ? static_cast<int>(*expected) : -1);
      std::abort();
    }
  }
  engine::closeFile(block.get());
  return 0;
}
