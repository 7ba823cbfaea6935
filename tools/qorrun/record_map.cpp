// The record map. Records are read with NEXT, and each is described from what the driver
// answers (POINTER, BYTES) and the file's own bytes at that place: nothing here asks the
// driver for more than a program could, so the map shows what programs see.
#include "tools/qorrun/record_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "engine/switches.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/host_file.h"
#include "tools/qorrun/byte_text.h"
#include "tools/qorrun/host_texts.h"

namespace qorrun {

namespace {

constexpr int32_t kOpenReadOnlyDenyNone = 0x40;
constexpr char kTab = 9;
constexpr char kCtrlZ = 26;
using engine::kTabsKept;  // the TAB value the map reads tabs with, as the driver does
constexpr size_t kChunk = 64 * 1024;

// The switches the map's declaration reads with (queried, so the driver string decides).
struct Switches {
  std::string marker;
  bool ctrlZEndsFile = true;
  int32_t tab = 8;
};

std::string send(HostFile* file, const char* command) {
  Qor$FILE_SEND(file, command);
  return popHostText();
}

Switches querySwitches(HostFile* file) {
  Switches switches;
  switches.marker = send(file, "ENDOFRECORD");
  switches.ctrlZEndsFile = send(file, "CTRLZISEOF") != "OFF";
  switches.tab = std::atoi(send(file, "TAB").c_str());
  return switches;
}

// Line ends seen in the bytes mapped, for the hint when they do not match the marker.
struct LineEnds {
  uint64_t crlf = 0, lf = 0, cr = 0;
  bool pendingCr = false;

  void add(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      const char b = bytes[i];
      if (pendingCr) {
        pendingCr = false;
        if (b == '\n') {
          ++crlf;
          continue;
        }
        ++cr;
      }
      if (b == '\r') {
        pendingCr = true;
      } else if (b == '\n') {
        ++lf;
      }
    }
  }
  void finish() {
    if (pendingCr) ++cr;
    pendingCr = false;
  }
};

// One record as the map describes it.
struct Row {
  uint32_t pointer = 0;
  uint32_t fileBytes = 0;  // BYTES: what the record occupies in the file, its end included
  uint32_t kept = 0;       // bytes stored in the record buffer
  const char* end = "";    // "marker", "Ctrl-Z" or "end of file"
  uint32_t consumed = 0;   // data bytes read into the record
  uint32_t skipped = 0;    // data bytes of a long line skipped after the record was full
  bool tabsExpanded = false;
};

// Reads the bytes the record occupies (in chunks, so a long line costs no memory) and
// classifies it the way the forward read treats a line: data up to the marker or a Ctrl-Z,
// stored until the record is full, the rest of a long line skipped.
void classify(int descriptor, const Switches& switches, uint32_t recordLength, Row* row,
              LineEnds* ends) {
  const uint64_t start = row->pointer - 1;
  std::string head, tail;
  const size_t headWanted = recordLength;
  const size_t markerLength = switches.marker.size();
  std::vector<char> chunk(kChunk);
  uint64_t done = 0;
  while (done < row->fileBytes) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, row->fileBytes - done));
    const ssize_t got = pread(descriptor, chunk.data(), want, static_cast<off_t>(start + done));
    if (got <= 0) break;
    const auto length = static_cast<size_t>(got);
    ends->add(chunk.data(), length);
    if (head.size() < headWanted) {
      head.append(chunk.data(), std::min(length, headWanted - head.size()));
    }
    tail.append(chunk.data(), length);
    if (tail.size() > markerLength + 1) tail.erase(0, tail.size() - (markerLength + 1));
    done += length;
  }
  uint32_t endLength = 0;
  if (markerLength != 0 && done == row->fileBytes && tail.size() >= markerLength &&
      tail.compare(tail.size() - markerLength, markerLength, switches.marker) == 0) {
    row->end = "marker";
    endLength = static_cast<uint32_t>(markerLength);
  } else if (switches.ctrlZEndsFile && !tail.empty() && tail.back() == kCtrlZ) {
    row->end = "Ctrl-Z";
    endLength = 1;
  } else {
    row->end = "end of file";
  }
  const uint32_t data = row->fileBytes - endLength;
  uint32_t n = 0, c = 0;
  while (n < data && n < recordLength && c < recordLength && n < head.size()) {
    if (head[n] == kTab) {
      const int32_t t = switches.tab;
      uint32_t stored = 0;
      if (t == kTabsKept) {
        stored = 1;
      } else if (t > 0) {
        stored = static_cast<uint32_t>(t) - c % static_cast<uint32_t>(t);
        row->tabsExpanded = true;
      } else {
        stored = t == 0 ? 0 : static_cast<uint32_t>(-static_cast<int64_t>(t));
        row->tabsExpanded = true;
      }
      c = std::min(recordLength, c + stored);
    } else {
      ++c;
    }
    ++n;
  }
  row->consumed = n;
  row->kept = c;
  row->skipped = data - n;
}

struct Counts {
  uint64_t records = 0, bytes = 0, markers = 0, ctrlZ = 0, endOfFile = 0, cut = 0, tabs = 0;
};

std::string plural(uint64_t n, const char* one, const char* many) {
  return groupedDecimal(n) + " " + (n == 1 ? one : many);
}

// The hint when the file's line ends are not the marker: the commonest line end seen, if it
// is another one.
std::string lineEndHint(const Switches& switches, const LineEnds& ends, const Counts& counts) {
  struct Style {
    const char* marker;
    uint64_t seen;
    const char* one;
    const char* many;
    const char* switchText;
  };
  const Style styles[] = {{"\r\n", ends.crlf, "CR LF pair", "CR LF pairs", "/ENDOFRECORD=2,13,10"},
                          {"\n", ends.lf, "LF byte", "LF bytes", "/ENDOFRECORD=1,10"},
                          {"\r", ends.cr, "CR byte", "CR bytes", "/ENDOFRECORD=1,13"}};
  const Style* commonest = nullptr;
  for (const Style& style : styles) {
    if (style.seen > 0 && (!commonest || style.seen > commonest->seen)) commonest = &style;
  }
  if (!commonest || switches.marker == commonest->marker) return {};
  return plural(counts.records, "record", "records") + " of " + groupedDecimal(counts.bytes) +
         " bytes; " + plural(commonest->seen, commonest->one, commonest->many) + " seen: try " +
         commonest->switchText;
}

// A JSON object of the map, starting with its place in the script.
JsonLine mapJson(const MapFormat& format) {
  JsonLine json;
  json.number("line", static_cast<uint64_t>(format.line));
  json.text("stmt", "map");
  json.text("file", format.file);
  return json;
}

void writeRow(const MapFormat& format, const Row& row, std::string_view text, std::ostream& out) {
  if (format.json) {
    JsonLine json = mapJson(format);
    json.number("pointer", row.pointer);
    json.number("fileBytes", row.fileBytes);
    json.number("kept", row.kept);
    json.text("end", row.end);
    if (row.skipped != 0) {
      json.number("cut", row.consumed);
    } else {
      json.null("cut");
    }
    json.number("skipped", row.skipped);
    json.boolean("tabs", row.tabsExpanded);
    json.text("text", text);
    out << json.str() << '\n';
    return;
  }
  std::string end = row.end;
  if (row.skipped != 0) {
    end = "cut after " + groupedDecimal(row.consumed) + ", " + groupedDecimal(row.skipped) +
          " skipped, " + end;
  }
  if (row.tabsExpanded) end += ", tabs";
  std::string line = format.indent;
  auto column = [&line](const std::string& value, size_t width) {
    if (value.size() < width) line.append(width - value.size(), ' ');
    line += value;
  };
  column(decimal(row.pointer), 10);
  column(decimal(row.fileBytes), 8);
  column(decimal(row.kept), 6);
  line += "  " + end + "  " + quoteReadable(text);
  out << line << '\n';
}

void writeCounts(const MapFormat& format, const Counts& counts, int32_t stopError,
                 const std::string& hint, std::ostream& out) {
  if (format.json) {
    JsonLine json = mapJson(format);
    json.number("records", counts.records);
    json.number("bytes", counts.bytes);
    json.number("markers", counts.markers);
    json.number("ctrlZ", counts.ctrlZ);
    json.number("endOfFile", counts.endOfFile);
    json.number("cut", counts.cut);
    json.number("tabs", counts.tabs);
    json.signedNumber("error", stopError);
    if (hint.empty()) {
      json.null("hint");
    } else {
      json.text("hint", hint);
    }
    out << json.str() << '\n';
    return;
  }
  std::string line = format.indent + plural(counts.records, "record", "records") + ", " +
                     plural(counts.bytes, "byte", "bytes") + ": " + groupedDecimal(counts.markers) +
                     " ended by the marker, " + groupedDecimal(counts.ctrlZ) + " by Ctrl-Z, " +
                     groupedDecimal(counts.endOfFile) + " by the end of the file; " +
                     groupedDecimal(counts.cut) + " cut, " + groupedDecimal(counts.tabs) +
                     " with tabs expanded";
  if (stopError != 0 && stopError != 33) {
    line += "; stopped by error " + std::to_string(stopError) + " " + Qor$ErrorText(stopError);
  }
  out << line << '\n';
  if (!hint.empty()) out << format.indent << "hint: " << hint << '\n';
}

// The map's own declaration, released however the map ends.
struct OwnDeclaration {
  HostFile* file;
  explicit OwnDeclaration(HostFile* made) : file(made) {}
  ~OwnDeclaration() { host::deleteHostFile(file); }
  OwnDeclaration(const OwnDeclaration&) = delete;
  OwnDeclaration& operator=(const OwnDeclaration&) = delete;
};

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string groupedDecimal(uint64_t value) {
  const std::string digits = decimal(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

int32_t mapRecords(const DrvReg* driver, const MapRequest& request, const MapFormat& format,
                   std::ostream& out, bool (*stop)()) {
  host::FileDeclaration declaration;
  declaration.driver = driver;
  declaration.name = request.path;
  declaration.driverString = request.driverString;
  declaration.recordLength = request.recordLength;
  declaration.optionBits = 0x02;  // the map's reads are not the program's: no trace
  OwnDeclaration own(host::newHostFile(declaration));
  Qor$FILE_OPEN(own.file, kOpenReadOnlyDenyNone);
  if (const int32_t error = Qor$ERRORCODE(); error != 0) return error;
  const Descriptor raw{open(request.path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (raw.fd < 0) return 5;
  const Switches switches = querySwitches(own.file);
  Qor$FILE_SETfl(own.file, request.from);
  Counts counts;
  LineEnds ends;
  int32_t stopError = 0;
  const std::string_view buffer(own.file->hostRecordBuffer, own.file->hostRecordLength);
  if (!format.json) {
    if (!format.title.empty()) out << format.title << '\n';
    out << format.indent << "   pointer   bytes  kept  end  text\n";
  }
  while (counts.records < request.count && !(stop && stop())) {
    Qor$FILE_NEXT(own.file);
    if ((stopError = Qor$ERRORCODE()) != 0) break;
    Row row;
    row.pointer = static_cast<uint32_t>(Qor$FILE_POINTER(own.file));
    row.fileBytes = static_cast<uint32_t>(Qor$FILE_BYTES(own.file));
    classify(raw.fd, switches, request.recordLength, &row, &ends);
    ++counts.records;
    counts.bytes += row.fileBytes;
    counts.markers += row.end[0] == 'm';
    counts.ctrlZ += row.end[0] == 'C';
    counts.endOfFile += row.end[0] == 'e';
    counts.cut += row.skipped != 0;
    counts.tabs += row.tabsExpanded;
    writeRow(format, row, buffer.substr(0, row.kept), out);
  }
  ends.finish();
  writeCounts(format, counts, stopError, lineEndHint(switches, ends, counts), out);
  return 0;
}

}  // namespace qorrun
