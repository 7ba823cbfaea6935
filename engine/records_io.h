// Reading and writing records: GET/REGET (read at a pointer), NEXT, PREVIOUS and the one write
// routine behind ADD, APPEND and PUT. Each answers an error code (0, 33 no record, 5 or a host
// error).
#pragma once

#include <cstdint>

#include "base/records.h"

namespace engine {

// Reads the record at pointer p (0: nothing, answers 0). A scan that fails (33 at a Ctrl-Z
// that ends the file, or the FileBuffer's error) leaves recordBytes 0, so that NEXT stays on
// the record it could not read. On a file others may be writing, a record that runs to the
// end of the file without its marker is read again under the write hold; 32 while another
// program keeps the lock byte past the hold's wait (no current record; NEXT and PREVIOUS can
// be repeated from where they stood).
int32_t readAt(Drv_FCB* block, uint32_t pointer);
// REGET: reads the record whose pointer the position text holds (its first four bytes,
// little-endian). The text is length bytes long and is never read past its end. A text
// shorter than four bytes (or null, or a negative length) names no record: the answer is 33
// and nothing changes (no read; hasRecord and the position fields stay as they were).
int32_t reget(Drv_FCB* block, const char* text, int32_t length);
int32_t next(Drv_FCB* block);
// PREVIOUS: 33 before the first record, 8 when the search's scratch block cannot be made, 5
// when the backward search cannot read the file.
int32_t previous(Drv_FCB* block);
// Writes the record buffer as one line at pointer p (0: at the end), n bytes of it (0 cuts
// the file at p instead). Answers 0 or 5; after a failure no record counts as written
// (hasRecord is clear unless the write failed before anything was touched).
int32_t write(Drv_FCB* block, uint32_t pointer, uint32_t length);
// ADD and APPEND: write(block, 0, recordSize), with the same answer (stored in *answer), bytes
// and record fields. The usual append (a buffered file only this program writes, known to end with
// its own marker) is settled here without the general routine's steps, its answer stored before the
// record's bytes are copied, so that the copy is the last call. A record of no bytes is not written
// (kLayoutUnusable), as the steps that write whole records answer it.
void append(Drv_FCB* block, int32_t* answer);

}  // namespace engine
