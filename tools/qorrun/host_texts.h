// Texts that come back from the host: string descriptors and the entries operations leave on
// the host's string stack.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/records.h"

namespace qorrun {

// The bytes a host string descriptor refers to (its length forms included).
std::string hostStringBytes(const HostString& s);

// Pops the top entry of the calling thread's host string stack and answers its bytes.
std::string popHostText();

// Why the host refused the statement that just answered `error` on the file at `path`, from
// the errno its file primitives recorded since Qor$clearoserrno ("" when none did, or for no
// error, a missing file or folder, or error 1, whose own texts say it): the system's text. The host
// records EACCES for a sharing conflict as for a missing permission, so an open whose access code
// (`openAccess`: 0, 1 or 2; -1 for any other statement) the user's permissions allow is named a
// sharing conflict. A folder is named by notAFileReason, as the map names it.
std::string refusalReason(int32_t error, const std::string& path, int openAccess);

// What a name that is not a regular file is, for its refusal ("is a folder, not a file", "is a
// named pipe, not a regular file"); `descriptor` >= 0 tells a terminal from another character
// device.
std::string notAFileReason(mode_t mode, int descriptor);

// Why the host refused: "CODE TEXT", then the host's own text for this failure and the
// reason refusalReason gives, each in parentheses when there is one ("45 Invalid file name
// (File name too long)"), as a script's statement reports them. Read from the calling thread's
// error state, so call it right after the failed statement (and Qor$clearoserrno before it).
std::string hostRefusal(int32_t code, const std::string& path, int openAccess);

}  // namespace qorrun
