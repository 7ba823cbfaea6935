// What --map reads, decided before the host opens anything: a regular file as it is; standard
// input ("-", /dev/stdin) or a pipe copied into a temporary file first, as the driver reads
// only what it can seek in; anything else (a folder, a socket, a terminal, a device) refused
// with its reason.
#pragma once

#include <iosfwd>
#include <string>

namespace qorrun {

// The file to map; a temporary copy is removed when this is destroyed.
struct MapSource {
  std::string path;
  std::string temporary;  // "" when the name is mapped as it is
  MapSource() = default;
  ~MapSource();
  MapSource(const MapSource&) = delete;
  MapSource& operator=(const MapSource&) = delete;
};

enum class SourceOutcome { ready, refused, stopped };

// Prepares `name` for the map. A copy is announced on `note` (standard error). Refused:
// *reason says why. Stopped: a stop signal came while the pipe was read (the copy is gone).
SourceOutcome prepareMapSource(const std::string& name, MapSource* source, std::string* reason,
                               std::ostream& note);

}  // namespace qorrun
