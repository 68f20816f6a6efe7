// Streams over bytes in memory, for the library's tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <upwrap/upload_header.h>
#include "file_ptr.h"
#include "fixtures.h"

// A temporary file holding data, open for reading and writing at its start.
inline file_ptr stream_with(const bytes& data) {
  file_ptr f(std::tmpfile());
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f.get());
  std::rewind(f.get());
  return f;
}

// Everything in the stream, from its start.
inline bytes contents_of(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  bytes out;
  int c;
  while ((c = std::getc(f)) != EOF)
    out.push_back(static_cast<unsigned char>(c));
  return out;
}

// A stream open only for reading, which refuses every write.
inline file_ptr read_only_stream() {
#if defined(_WIN32)
  return file_ptr(std::fopen("NUL", "rb"));
#else
  return file_ptr(std::fopen("/dev/null", "rb"));
#endif
}

// A stream whose reads fail once fail_after bytes have been read. With
// writes given it also takes writes, and counts their bytes there. It has no
// file descriptor, so every copy goes through the stream's own calls. Null
// where the C library cannot make such a stream.
file_ptr failing_stream(const bytes& data, std::size_t fail_after, std::size_t* writes = nullptr);

// A stream for reading and writing over the caller's bytes, positioned at
// their start, without a file descriptor; null where none can be made.
file_ptr vector_stream_of(bytes& data);
