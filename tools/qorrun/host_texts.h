// Texts that come back from the host: string descriptors and the entries operations leave on
// the host's string stack.
#pragma once

#include <string>

#include "base/records.h"

namespace qorrun {

// The bytes a host string descriptor refers to (its length forms included).
std::string hostStringBytes(const HostString& s);

// Pops the top entry of the calling thread's host string stack and answers its bytes.
std::string popHostText();

}  // namespace qorrun
