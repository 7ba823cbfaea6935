// Texts that come back from the host: string descriptors and the entries operations leave on
// the host's string stack.
#pragma once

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
// error, or a missing file or folder, which the error's own text says): the system's text. The host
// records EACCES for a sharing conflict as for a missing permission, so an open whose access code
// (`openAccess`: 0, 1 or 2; -1 for any other statement) the user's permissions allow is named a
// sharing conflict.
std::string refusalReason(int32_t error, const std::string& path, int openAccess);

// Why the host refused: "CODE TEXT", and the host's own reason for this failure in
// parentheses when it gave one ("5 Access denied (file is larger than 2147483647 bytes)").
// Read from the calling thread's error state, so call it right after the failed statement.
std::string hostRefusal(int32_t code);

}  // namespace qorrun
