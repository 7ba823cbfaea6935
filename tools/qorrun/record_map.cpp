// The record map. Records are read with NEXT, and each is described from what the driver
// answers (POINTER, BYTES) and the file's own bytes at that place: nothing here asks the
// driver for more than a program could, so the map shows what programs see.
#include "tools/qorrun/record_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "engine/switches.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/host_file.h"
#include "tools/qorrun/byte_text.h"
#include "tools/qorrun/host_texts.h"
#include "tools/qorrun/progress.h"

namespace qorrun {

namespace {

constexpr int32_t kOpenReadOnlyDenyNone = 0x40;
constexpr char kTab = 9;
constexpr char kCtrlZ = 26;
using engine::kTabsKept;  // the TAB value the map reads tabs with, as the driver does
constexpr int32_t kEndOfFile = 33;
constexpr int32_t kIoFailure = 5;
constexpr uint32_t kLongestRecordLength = 16u << 20;
constexpr size_t kWindow = 1u << 20;
constexpr size_t kBuckets = 33;  // 0, then 1, 2-3, 4-7, ... up to 2^31 and more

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

// Line ends seen in the bytes mapped, counted by kind.
struct LineEnds {
  uint64_t crlf = 0, lf = 0, cr = 0;
  bool pendingCr = false;

  void add(std::string_view bytes) {
    for (const char b : bytes) {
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
  int kinds() const { return (crlf != 0) + (lf != 0) + (cr != 0); }
};

// The file's bytes, read ahead a window at a time (records are read in order, so one read
// serves many of them).
class Window {
 public:
  explicit Window(int descriptor) : descriptor_(descriptor), buffer_(kWindow) {}

  // Whether a read of the file failed (what it answered since is not the file's).
  bool failed() const { return failed_; }

  // Up to `want` bytes from `offset` (all of them when `want` is small), or none at the end.
  std::string_view bytes(uint64_t offset, uint64_t want) {
    const uint64_t needed = std::min<uint64_t>(want, 64);
    if (offset < base_ || offset + needed > base_ + size_) {
      const ssize_t got = pread(descriptor_, buffer_.data(), kWindow, static_cast<off_t>(offset));
      base_ = offset;
      size_ = got > 0 ? static_cast<size_t>(got) : 0;
      failed_ |= got < 0;
    }
    const size_t at = static_cast<size_t>(offset - base_);
    return {buffer_.data() + at, static_cast<size_t>(std::min<uint64_t>(want, size_ - at))};
  }

 private:
  int descriptor_;
  std::vector<char> buffer_;
  uint64_t base_ = 0;
  size_t size_ = 0;
  bool failed_ = false;
};

// One record as the map describes it.
struct Row {
  uint64_t number = 0;  // the record's number, counted from the first record of the file
  uint32_t pointer = 0;
  uint32_t fileBytes = 0;  // BYTES: what the record occupies in the file, its end included
  uint32_t data = 0;       // the bytes before its end
  uint32_t kept = 0;       // bytes stored in the record buffer
  const char* end = "";    // "marker", "Ctrl-Z" or "end of file"
  uint32_t consumed = 0;   // data bytes read into the record
  uint32_t skipped = 0;    // data bytes of a long line skipped after the record was full
  uint64_t width = 0;      // what the whole line would store (tabs expanded): no cut above it
  uint32_t nuls = 0, ctrlZs = 0;  // NUL and Ctrl-Z bytes among the data
  bool hasTab = false, tabsExpanded = false;
  bool inside = false;  // the rest of a record that starts before the pointer asked for
};

// What a tab at column `column` stores.
uint64_t tabStored(int32_t tab, uint64_t column) {
  if (tab == kTabsKept) return 1;
  if (tab > 0) return static_cast<uint64_t>(tab) - column % static_cast<uint64_t>(tab);
  return tab == 0 ? 0 : static_cast<uint64_t>(-static_cast<int64_t>(tab));
}

// Classifies the record the way the forward read treats a line: data up to the marker or a
// Ctrl-Z, stored until the record is full, the rest of a long line skipped.
void classify(Window& window, const Switches& switches, uint32_t recordLength, Row* row,
              LineEnds* ends) {
  const uint64_t start = row->pointer - 1;
  const size_t markerLength = switches.marker.size();
  const uint64_t tailLength = std::min<uint64_t>(row->fileBytes, markerLength + 1);
  const std::string tail(window.bytes(start + row->fileBytes - tailLength, tailLength));
  uint32_t endLength = 0;
  if (markerLength != 0 && tail.size() >= markerLength &&
      tail.compare(tail.size() - markerLength, markerLength, switches.marker) == 0) {
    row->end = "marker";
    endLength = static_cast<uint32_t>(markerLength);
  } else if (switches.ctrlZEndsFile && !tail.empty() && tail.back() == kCtrlZ) {
    row->end = "Ctrl-Z";
    endLength = 1;
  } else {
    row->end = "end of file";
  }
  row->data = row->fileBytes - endLength;
  const bool expands = switches.tab != kTabsKept;
  uint64_t done = 0, column = 0;
  uint32_t n = 0, c = 0;
  bool full = false;
  while (done < row->fileBytes) {
    const std::string_view chunk = window.bytes(start + done, row->fileBytes - done);
    if (chunk.empty()) break;
    ends->add(chunk);
    const size_t dataHere = static_cast<size_t>(
        std::min<uint64_t>(chunk.size(), row->data > done ? row->data - done : 0));
    for (size_t i = 0; i < dataHere; ++i) {
      const char b = chunk[i];
      const uint64_t stored = b == kTab ? tabStored(switches.tab, column) : 1;
      row->nuls += b == 0;
      row->ctrlZs += b == kCtrlZ;
      row->hasTab |= b == kTab;
      column += stored;
      if (full) continue;
      if (n >= recordLength || c >= recordLength) {
        full = true;
        continue;
      }
      if (b == kTab && expands) row->tabsExpanded = true;
      c = static_cast<uint32_t>(std::min<uint64_t>(recordLength, c + stored));
      ++n;
    }
    done += chunk.size();
  }
  row->consumed = n;
  row->kept = c;
  row->skipped = row->data - n;
  row->width = column;
}

// What the map found, for the counts, the summary and the hints.
struct Counts {
  uint64_t records = 0, bytes = 0, markers = 0, ctrlZ = 0, endOfFile = 0, cut = 0, tabs = 0;
  uint64_t withTabs = 0, nuls = 0, nulRecords = 0, ctrlZData = 0;
  uint64_t widest = 0;
  Row longest;                               // the record with the most data bytes (number 0: none)
  std::array<uint64_t, kBuckets> lengths{};  // records by their data bytes, in powers of two
  uint64_t unread = 0;                       // bytes after the point where NEXT found the end
  uint32_t unreadFrom = 0;                   // the pointer of the first of them
  bool unreadAfterCtrlZ = false;             // ... and they follow a Ctrl-Z that ended the file
  uint64_t recordsBefore = 0;                // records before a --from that lies past the end
  bool fromPastEnd = false;
  uint64_t pointerPastEnd = 0;  // a --from-pointer after the file's last byte (0: none)
  uint64_t fileSize = 0;        // ... and the file's size

  void add(const Row& row) {
    ++records;
    bytes += row.fileBytes;
    markers += row.end[0] == 'm';
    ctrlZ += row.end[0] == 'C';
    endOfFile += row.end[0] == 'e';
    cut += row.skipped != 0;
    tabs += row.tabsExpanded;
    withTabs += row.hasTab;
    nuls += row.nuls;
    nulRecords += row.nuls != 0;
    ctrlZData += row.ctrlZs;
    widest = std::max(widest, row.width);
    if (longest.number == 0 || row.data > longest.data) longest = row;
    size_t bucket = 0;
    for (uint32_t n = row.data; n != 0; n >>= 1) ++bucket;
    ++lengths[bucket];
  }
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
  return plural(counts.records, "record", "records") + " of " +
         plural(counts.bytes, "byte", "bytes") + "; " +
         plural(commonest->seen, commonest->one, commonest->many) + " seen: try " +
         commonest->switchText;
}

// Every hint about what hides records or cuts them, the line-end hint first.
std::vector<std::string> hintsFor(const MapFormat& format, uint32_t recordLength,
                                  const Switches& switches, const LineEnds& ends,
                                  const Counts& counts) {
  std::vector<std::string> hints;
  const std::string lineEnds = lineEndHint(switches, ends, counts);
  if (!lineEnds.empty()) hints.push_back(lineEnds);
  if (counts.unread != 0) {
    hints.push_back(counts.unreadAfterCtrlZ
                        ? plural(counts.unread, "byte", "bytes") + " after the Ctrl-Z at pointer " +
                              groupedDecimal(counts.unreadFrom - 1) +
                              " are not read: try /CTRLZISEOF=OFF"
                        : plural(counts.unread, "byte", "bytes") + " from pointer " +
                              groupedDecimal(counts.unreadFrom) + " are not read");
  }
  if (counts.nuls != 0) {
    hints.push_back(plural(counts.nuls, "NUL byte", "NUL bytes") + " in " +
                    plural(counts.nulRecords, "record", "records") + ": the file looks binary");
  }
  // Lines cut because the marker is not the file's line end are the line-end hint's.
  if (counts.cut != 0 && lineEnds.empty()) {
    const uint64_t widest = std::min<uint64_t>(counts.widest, kLongestRecordLength);
    hints.push_back(
        plural(counts.cut, "line", "lines") + " longer than " + groupedDecimal(recordLength) +
        ": try " +
        (format.file.empty() ? std::string("--record=LONGEST") : "record=" + decimal(widest)));
  }
  if (counts.fromPastEnd) {
    hints.push_back("the file has only " + plural(counts.recordsBefore, "record", "records"));
  }
  if (counts.pointerPastEnd != 0) {
    hints.push_back("pointer " + groupedDecimal(counts.pointerPastEnd) +
                    " is past the end: the file has " + plural(counts.fileSize, "byte", "bytes"));
  }
  return hints;
}

// A JSON object of the map, starting with its place in the script.
JsonLine mapJson(const MapFormat& format) {
  JsonLine json;
  json.number("line", static_cast<uint64_t>(format.line));
  json.text("stmt", "map");
  json.text("file", format.file);
  return json;
}

// The widths of the readable columns: wide enough for any record of this file.
struct Columns {
  size_t number, pointer, bytes, kept;
  static constexpr size_t kEnd = 11;  // "end of file"
};

Columns columnsFor(uint64_t fileSize, uint32_t recordLength) {
  const size_t digits = decimal(fileSize + 1).size();
  // A record is one byte at least, so no number is above the file's size.
  return {std::max<size_t>(6, groupedDecimal(fileSize + 1).size()), std::max<size_t>(7, digits),
          std::max<size_t>(5, digits), std::max<size_t>(4, decimal(recordLength).size())};
}

void pad(std::string* line, const std::string& value, size_t width, bool right) {
  if (right && value.size() < width) line->append(width - value.size(), ' ');
  *line += value;
  if (!right && value.size() < width) line->append(width - value.size(), ' ');
}

void writeHeader(const MapFormat& format, const Columns& columns, std::ostream& out) {
  std::string line = format.indent;
  pad(&line, "record", columns.number, true);
  pad(&line, "pointer", columns.pointer + 2, true);
  pad(&line, "bytes", columns.bytes + 2, true);
  pad(&line, "kept", columns.kept + 2, true);
  line += "  ";
  pad(&line, "end", Columns::kEnd, false);
  out << line << "  text\n";
}

void writeRow(const MapFormat& format, const Columns& columns, const Row& row,
              std::string_view text, std::ostream& out) {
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
    json.bytes("text", text);
    json.number("record", row.number);
    json.boolean("inside", row.inside);
    out << json.str() << '\n';
    return;
  }
  std::string line = format.indent;
  pad(&line, groupedDecimal(row.number), columns.number, true);
  pad(&line, decimal(row.pointer), columns.pointer + 2, true);
  pad(&line, decimal(row.fileBytes), columns.bytes + 2, true);
  pad(&line, decimal(row.kept), columns.kept + 2, true);
  line += "  ";
  pad(&line, row.end, Columns::kEnd, false);
  line += "  " + quoteReadable(text, format.textForm);
  std::string notes = row.inside ? "the rest of the record" : "";
  if (row.skipped != 0) {
    if (!notes.empty()) notes += "; ";
    notes += "cut after " + groupedDecimal(row.consumed) + ", " + groupedDecimal(row.skipped) +
             " skipped";
  }
  if (row.tabsExpanded) notes += notes.empty() ? "tabs expanded" : "; tabs expanded";
  if (!notes.empty()) line += "  (" + notes + ")";
  out << line << '\n';
}

// The histogram's bucket `b` holds lengths from..to.
uint64_t bucketFrom(size_t b) {
  return b == 0 ? 0 : uint64_t{1} << (b - 1);
}
uint64_t bucketTo(size_t b) {
  return b == 0 ? 0 : (uint64_t{1} << b) - 1;
}

void writeHistogram(const MapFormat& format, const Counts& counts, std::ostream& out) {
  constexpr size_t kBar = 40;
  size_t first = kBuckets, last = 0;
  uint64_t most = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    if (counts.lengths[b] == 0) continue;
    first = std::min(first, b);
    last = b;
    most = std::max(most, counts.lengths[b]);
  }
  if (first == kBuckets) return;
  out << format.indent << "record lengths (bytes before each record's end):\n";
  const size_t width = groupedDecimal(bucketTo(last)).size();
  for (size_t b = first; b <= last; ++b) {
    std::string line = format.indent;
    pad(&line, groupedDecimal(bucketFrom(b)), width + 2, true);
    line += b <= 1 ? std::string(width + 3, ' ') : " - ";
    if (b > 1) pad(&line, groupedDecimal(bucketTo(b)), width, true);
    const uint64_t n = counts.lengths[b];
    const auto bar = static_cast<size_t>(n == 0 ? 0 : std::max<uint64_t>(1, n * kBar / most));
    line += "  " + std::string(bar, '#') + std::string(kBar - bar, ' ') + "  " + groupedDecimal(n);
    out << line << '\n';
  }
}

std::string lineEndsSeen(const LineEnds& ends) {
  return "line ends seen: " + groupedDecimal(ends.crlf) + " CR LF, " + groupedDecimal(ends.lf) +
         " LF, " + groupedDecimal(ends.cr) + " CR";
}

void writeSummary(const MapFormat& format, const LineEnds& ends, const Counts& counts,
                  std::ostream& out) {
  const std::string& in = format.indent;
  out << in << lineEndsSeen(ends) << '\n';
  if (counts.longest.number != 0) {
    out << in << "longest: record " << groupedDecimal(counts.longest.number) << " at pointer "
        << groupedDecimal(counts.longest.pointer) << ", "
        << plural(counts.longest.data, "byte", "bytes") << "; widest "
        << groupedDecimal(counts.widest) << " with tabs expanded\n";
  }
  out << in << "tabs: " << plural(counts.withTabs, "record holds", "records hold") << " tabs\n";
  out << in << "NUL bytes: "
      << (counts.nuls == 0 ? std::string("none")
                           : groupedDecimal(counts.nuls) + " in " +
                                 plural(counts.nulRecords, "record", "records"))
      << '\n';
  out << in << "Ctrl-Z: " << plural(counts.ctrlZ, "record", "records") << " ended by one, "
      << groupedDecimal(counts.ctrlZData) << " kept as data, "
      << (counts.unreadAfterCtrlZ ? "one ends the file early" : "none ends the file early") << '\n';
  writeHistogram(format, counts, out);
}

// The JSON form of the lengths: [{"from":F,"to":T,"records":N},...], the empty buckets left out.
std::string histogramJson(const Counts& counts) {
  std::string text = "[";
  for (size_t b = 0; b < kBuckets; ++b) {
    if (counts.lengths[b] == 0) continue;
    JsonLine bucket;
    bucket.number("from", bucketFrom(b));
    bucket.number("to", bucketTo(b));
    bucket.number("records", counts.lengths[b]);
    text += (text.size() > 1 ? "," : "") + bucket.str();
  }
  return text + "]";
}

void writeCounts(const MapFormat& format, const Counts& counts, const LineEnds& ends,
                 int32_t stopError, const std::string& lineEnds,
                 const std::vector<std::string>& hints, std::ostream& out) {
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
    if (lineEnds.empty()) {
      json.null("hint");
    } else {
      json.text("hint", lineEnds);
    }
    json.number("crlf", ends.crlf);
    json.number("lf", ends.lf);
    json.number("cr", ends.cr);
    json.number("withTabs", counts.withTabs);
    json.number("nul", counts.nuls);
    json.number("nulRecords", counts.nulRecords);
    json.number("ctrlZData", counts.ctrlZData);
    json.number("longest", counts.longest.data);
    json.number("longestRecord", counts.longest.number);
    json.number("longestPointer", counts.longest.pointer);
    json.number("widest", counts.widest);
    json.number("unread", counts.unread);
    std::string list = "[";
    for (const std::string& hint : hints) list += (list.size() > 1 ? "," : "") + jsonString(hint);
    json.key("hints");
    json.body += list + "]";
    if (format.summary) {
      json.key("histogram");
      json.body += histogramJson(counts);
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
  if (stopError != 0 && stopError != kEndOfFile) {
    line += "; stopped by error " + std::to_string(stopError) + " " + Qor$ErrorText(stopError);
  }
  out << line << '\n';
  if (format.summary) {
    writeSummary(format, ends, counts, out);
  } else if (ends.kinds() > 1) {
    out << format.indent << lineEndsSeen(ends) << '\n';
  }
  for (const std::string& hint : hints) out << format.indent << "hint: " << hint << '\n';
}

// The map's own declaration, released however the map ends.
struct OwnDeclaration {
  HostFile* file = nullptr;
  OwnDeclaration() = default;
  ~OwnDeclaration() {
    if (file) host::deleteHostFile(file);
  }
  OwnDeclaration(const OwnDeclaration&) = delete;
  OwnDeclaration& operator=(const OwnDeclaration&) = delete;
};

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// One pass over the records the request names: the declaration, the file's bytes beside it,
// and the record numbers.
class Pass {
 public:
  // `doing` names the pass on the progress line ("mapping").
  Pass(const MapRequest& request, const char* doing, bool progress, bool (*stop)())
      : request_(request), doing_(doing), progress_(progress), stop_(stop) {}

  // Opens the file; answers 0 or the open's error with the host's reason in *refusal.
  int32_t open(const DrvReg* driver, std::string* refusal) {
    host::FileDeclaration declaration;
    declaration.driver = driver;
    declaration.name = request_.path;
    declaration.driverString = request_.driverString;
    declaration.recordLength = request_.recordLength;
    declaration.optionBits = 0x02;  // the map's reads are not the program's: no trace
    own_.file = host::newHostFile(declaration);
    Qor$clearoserrno();
    Qor$FILE_OPEN(own_.file, kOpenReadOnlyDenyNone);
    if (const int32_t error = Qor$ERRORCODE(); error != 0) {
      *refusal = hostRefusal(error, request_.path, kOpenReadOnlyDenyNone & 3);
      return error;
    }
    raw_.fd = ::open(request_.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (raw_.fd < 0 || fstat(raw_.fd, &status) != 0) {
      *refusal = decimal(kIoFailure) + " " + Qor$ErrorText(kIoFailure);
      return kIoFailure;
    }
    fileSize_ = static_cast<uint64_t>(status.st_size);
    window_.emplace(raw_.fd);
    switches_ = querySwitches(own_.file);
    return 0;
  }

  // Goes to the first record the request names and numbers it. A --from record number past
  // the end is noted in `counts`.
  void position(Counts* counts) {
    number_ = 1;
    if (request_.fromRecord == 0 && request_.from <= 1) {
      Qor$FILE_SETfl(own_.file, request_.from);
      return;
    }
    Qor$FILE_SETfl(own_.file, 1);
    if (request_.fromRecord != 0) {
      while (number_ < request_.fromRecord && !stopped()) {
        if (skip() == 0) {
          counts->fromPastEnd = true;
          counts->recordsBefore = number_ - 1;
          return;
        }
        ++number_;
      }
      return;
    }
    // The records before the pointer are counted; a pointer inside a record maps that
    // record's rest first, under its number.
    uint64_t before = 0, lastEnd = 0;  // lastEnd: where the last record before it ends
    while (!stopped()) {
      const uint64_t end = readTo_;
      const uint32_t pointer = skip();
      if (pointer == 0 || pointer >= request_.from) {
        lastEnd = end;
        break;
      }
      number_ = ++before;
      lastEnd = readTo_;
    }
    inside_ = before != 0 && lastEnd >= request_.from;
    number_ = inside_ ? before : before + 1;
    Qor$FILE_SETfl(own_.file, request_.from);
    readTo_ = request_.from - 1;
  }

  // Reads the next record; answers 0 or NEXT's error.
  int32_t next(Row* row) {
    Qor$FILE_NEXT(own_.file);
    if (const int32_t error = Qor$ERRORCODE(); error != 0) return error;
    row->number = number_++;
    row->inside = inside_;
    inside_ = false;
    row->pointer = static_cast<uint32_t>(Qor$FILE_POINTER(own_.file));
    row->fileBytes = static_cast<uint32_t>(Qor$FILE_BYTES(own_.file));
    classify(*window_, switches_, request_.recordLength, row, &ends_);
    readTo_ = uint64_t{row->pointer} - 1 + row->fileBytes;
    if (progress_.due()) {
      progress_.update(std::string(doing_) + ": " + plural(number_ - 1, "record", "records") +
                       ", " + progressCount(readTo_, fileSize_) + " bytes");
    }
    return 0;
  }

  bool stopped() const { return stop_ && stop_(); }

  // After NEXT found the end: the bytes it left unread, and whether a Ctrl-Z hid them.
  void noteUnread(Counts* counts) {
    const uint64_t end = readTo_;
    if (end >= fileSize_) return;
    const std::string_view following = window_->bytes(end, 1);
    if (following.empty()) return;
    // NEXT ends the file at a Ctrl-Z that starts a record.
    const bool ctrlZ = following[0] == kCtrlZ && switches_.ctrlZEndsFile;
    const uint64_t after = end + (ctrlZ ? 1 : 0);
    if (after >= fileSize_) return;
    if (ctrlZ && onlyCtrlZFrom(after)) return;  // padding, not hidden records
    counts->unreadAfterCtrlZ = ctrlZ;
    counts->unread = fileSize_ - after;
    counts->unreadFrom = static_cast<uint32_t>(after + 1);
  }

  bool readFailed() const { return window_->failed(); }
  const Switches& switches() const { return switches_; }
  LineEnds& ends() { return ends_; }
  uint64_t fileSize() const { return fileSize_; }
  std::string_view buffer() const {
    return {own_.file->hostRecordBuffer, own_.file->hostRecordLength};
  }
  void wipeProgress() { progress_.wipe(); }

 private:
  bool onlyCtrlZFrom(uint64_t offset) {
    while (offset < fileSize_) {
      const std::string_view chunk = window_->bytes(offset, fileSize_ - offset);
      if (chunk.empty()) return false;
      if (std::any_of(chunk.begin(), chunk.end(), [](char b) { return b != kCtrlZ; })) {
        return false;
      }
      offset += chunk.size();
    }
    return true;
  }

  // Reads a record that is not shown; answers its pointer, or 0 at the end (or an error).
  uint32_t skip() {
    Qor$FILE_NEXT(own_.file);
    if (Qor$ERRORCODE() != 0) return 0;
    const auto pointer = static_cast<uint32_t>(Qor$FILE_POINTER(own_.file));
    readTo_ = uint64_t{pointer} - 1 + static_cast<uint64_t>(Qor$FILE_BYTES(own_.file));
    if (progress_.due()) {
      progress_.update("counting records: " + groupedDecimal(number_) + " so far, " +
                       progressCount(readTo_, fileSize_) + " bytes");
    }
    return pointer;
  }

  const MapRequest& request_;
  const char* doing_;
  Progress progress_;
  bool (*stop_)();
  OwnDeclaration own_;
  Descriptor raw_;
  std::optional<Window> window_;  // made once the file is open
  Switches switches_;
  LineEnds ends_;
  uint64_t fileSize_ = 0;
  uint64_t number_ = 1;
  uint64_t readTo_ = 0;
  bool inside_ = false;  // the next record read is the rest of one that starts before it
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

MapOutcome mapRecords(const DrvReg* driver, const MapRequest& request, const MapFormat& format,
                      std::ostream& out, bool (*stop)()) {
  MapOutcome outcome;
  Pass pass(request, "mapping", format.progress, stop);
  if ((outcome.openError = pass.open(driver, &outcome.refusal)) != 0) return outcome;
  const Columns columns = columnsFor(pass.fileSize(), request.recordLength);
  if (!format.json) {
    if (!format.title.empty()) out << format.title << '\n';
    if (!format.summary) writeHeader(format, columns, out);
  }
  Counts counts;
  pass.position(&counts);
  int32_t stopError = 0;
  while (!counts.fromPastEnd && counts.records < request.count && !pass.stopped()) {
    Row row;
    if ((stopError = pass.next(&row)) != 0) break;
    if (pass.readFailed()) {
      stopError = kIoFailure;  // the row would be described from bytes not read
      break;
    }
    counts.add(row);
    if (!format.summary) {
      writeRow(format, columns, row, pass.buffer().substr(0, row.kept), out);
    }
  }
  if (request.fromRecord == 0 && request.from > pass.fileSize() && counts.records == 0) {
    counts.pointerPastEnd = request.from;
    counts.fileSize = pass.fileSize();
  }
  if (counts.fromPastEnd) {
    stopError = kEndOfFile;
  } else if (request.fromRecord > 1 && counts.records == 0 && stopError == kEndOfFile) {
    counts.fromPastEnd = true;  // the file ends with the record before it
    counts.recordsBefore = request.fromRecord - 1;
  }
  if (stopError == kEndOfFile) pass.noteUnread(&counts);
  pass.ends().finish();
  pass.wipeProgress();
  const std::string lineEnds = lineEndHint(pass.switches(), pass.ends(), counts);
  writeCounts(format, counts, pass.ends(), stopError, lineEnds,
              hintsFor(format, request.recordLength, pass.switches(), pass.ends(), counts), out);
  outcome.stopError = stopError;
  return outcome;
}

uint32_t widestRecord(const DrvReg* driver, const MapRequest& request, bool progress,
                      bool (*stop)(), std::string* refusal) {
  Pass pass(request, "measuring the longest line", progress, stop);
  if (pass.open(driver, refusal) != 0) return 0;
  Counts counts;
  pass.position(&counts);
  uint64_t widest = 1;
  for (uint64_t n = 0; !counts.fromPastEnd && n < request.count && !pass.stopped(); ++n) {
    Row row;
    if (pass.next(&row) != 0) break;
    widest = std::max(widest, row.width);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(widest, kLongestRecordLength));
}

}  // namespace qorrun
