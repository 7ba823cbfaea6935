// The bytes a host string stands for: length -1 is the text up to its NUL, -2 the text after
// its first byte (which holds the length), any other value the given length.
#pragma once

#include "base/records.h"

// Answers the text address and its byte length (null, 0 for a null text or a negative
// length other than -1 and -2). The address points into the host string; nothing is copied.
HostString plainHostText(const HostString& text);

// Makes *copy a new NUL-terminated copy of source (freed with _free), or null when source
// holds no text. Answers false, with *copy null, when memory for the copy is refused.
bool copyHostText(const HostString& source, char** copy);

// An owned copy of size bytes (freed with _free); a copy of nothing is a 1-byte block, so null
// always means that memory was refused.
char* copyBytes(const char* source, uint32_t size);
