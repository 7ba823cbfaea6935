// The record map: one row per record of a text file, read through the driver's own NEXT as a
// program reads it, with its number, where it lies in the file and how it ended; or, as a
// summary, the counts, the findings and the shape of the record lengths on one screen.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "base/records.h"
#include "tools/qorrun/byte_text.h"

namespace qorrun {

struct MapRequest {
  std::string path;
  std::string driverString;
  uint32_t recordLength = 80;
  uint32_t from = 1;            // the pointer of the first record to map
  uint64_t fromRecord = 0;      // > 0: start at this record number instead of at `from`
  uint64_t count = UINT64_MAX;  // at most this many records
};

// How the rows are written: readable, or one JSON object per row and one for the counts.
struct MapFormat {
  bool json = false;
  bool summary = false;   // no rows: the counts, the findings and a histogram of lengths
  bool progress = false;  // a progress line on standard error while the map runs
  int line = 0;           // the script line (0 on the command line)
  std::string file;       // the declaration's name in the script ("" on the command line)
  std::string indent = "    ";
  std::string title;  // readable: a first line, written once the file is open ("" none)
  TextForm textForm = TextForm::ascii;  // readable: how bytes beyond ASCII show
};

// How a map went: the open's host error and the host's reason (nothing is written then), or
// the error that stopped the reading (0 when a count or a stop request ended it, 33 at the end
// of the file; anything else left the map short).
struct MapOutcome {
  int32_t openError = 0;
  std::string refusal;
  int32_t stopError = 0;
};

// Maps the file through a declaration of its own, opened read only and deny none (so files
// the user may not write can be mapped), and writes the rows and the counts. Stops early,
// between records, when `stop` answers true.
MapOutcome mapRecords(const DrvReg* driver, const MapRequest& request, const MapFormat& format,
                      std::ostream& out, bool (*stop)());

// The width of the widest record of the range the request names (tabs expanded as the driver
// expands them, 1 at least): the record length that cuts none of its lines. Answers 0 with
// the host's reason in *refusal when the file cannot be opened.
uint32_t widestRecord(const DrvReg* driver, const MapRequest& request, bool progress,
                      bool (*stop)(), std::string* refusal);

// The number with thousands separators ("12,813").
std::string groupedDecimal(uint64_t value);

}  // namespace qorrun
