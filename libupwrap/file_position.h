// Where a stream stands, as a 64-bit offset on every system, used only
// inside libupwrap.
#pragma once

#include <cstdint>
#include <cstdio>

#if !defined(_WIN32)
#include <fcntl.h>
#endif

namespace upwrap {

namespace file_position {

// Stream positions as 64-bit offsets, so a file past 2 GiB is measured
// right where long has only 32 bits.
// A move clears the end-of-file indicator and leaves the error indicator,
// also with C runtimes whose own move leaves both.
inline int move_to(std::FILE* stream, std::int64_t offset, int whence) {
#if defined(_WIN32)
  const int result = _fseeki64(stream, offset, whence);
#else
  const int result = fseeko(stream, static_cast<off_t>(offset), whence);
#endif
  if (result == 0 && std::feof(stream) && !std::ferror(stream)) std::clearerr(stream);
  return result;
}

inline std::int64_t position_of(std::FILE* stream) {
#if defined(_WIN32)
  return _ftelli64(stream);
#else
  return static_cast<std::int64_t>(ftello(stream));
#endif
}

// Whether every write to the stream goes to the file's end (opened with
// "a"), where the system can tell; Windows' C runtime cannot.
inline bool appends([[maybe_unused]] std::FILE* stream) {
#if defined(_WIN32)
  return false;
#else
  const int flags = fcntl(fileno(stream), F_GETFL);
  return flags != -1 && (flags & O_APPEND) != 0;
#endif
}

}  // namespace file_position

}  // namespace upwrap
