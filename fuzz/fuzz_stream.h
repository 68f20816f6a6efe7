// The fuzzer's bytes as a stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include <upwrap/upload_header.h>
#include "file_ptr.h"

// Puts the bytes in a temporary file, rewound to its start; null when tmpfile gives none.
inline file_ptr stream_of(const std::uint8_t* data, std::size_t size) {
  file_ptr f(std::tmpfile());
  if (f && size) std::fwrite(data, 1, size, f.get());
  if (f) std::rewind(f.get());
  return f;
}
