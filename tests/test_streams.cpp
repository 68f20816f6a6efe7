/*
 * Builds stdio streams over byte vectors with glibc's fopencookie, so that tests can make reads
 * fail at an exact offset. A memory_stream holds the state that the read, write, seek and close
 * callbacks share, and it lives until the stream is closed. Without glibc both makers return null,
 * and callers must check for that.
 */
#include "test_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace upwrap;

#if defined(__GLIBC__)
namespace {

// A stream over bytes in memory, the stream's own or the caller's: reads
// fail once fail_after bytes have been read, and writes (where taken) are
// counted where the caller asks.
struct memory_stream {
  bytes own;
  // Points into the object itself by default, so a memory_stream must not be copied.
  bytes* data = &own;
  std::size_t fail_after = SIZE_MAX;
  std::size_t* writes = nullptr;
  std::size_t pos = 0;
};

ssize_t memory_read(void* cookie, char* buf, size_t size) {
  auto* m = static_cast<memory_stream*>(cookie);
  if (m->pos >= m->fail_after) {
    errno = EIO;
    return -1;
  }
  const std::size_t left = m->pos < m->data->size() ? m->data->size() - m->pos : 0;
  // A read across the limit is cut short and the next one fails: with fail_after 100, a request
  // for 4096 gives 100 bytes, then EIO.
  const std::size_t n = std::min({size, m->fail_after - m->pos, left});
  if (n) std::memcpy(buf, m->data->data() + m->pos, n);
  m->pos += n;
  return static_cast<ssize_t>(n);
}

ssize_t memory_write(void* cookie, const char* buf, size_t size) {
  auto* m = static_cast<memory_stream*>(cookie);
  if (m->pos + size > m->data->size()) m->data->resize(m->pos + size);
  std::memcpy(m->data->data() + m->pos, buf, size);
  m->pos += size;
  if (m->writes) *m->writes += size;
  return static_cast<ssize_t>(size);
}

int memory_seek(void* cookie, off64_t* offset, int whence) {
  auto* m = static_cast<memory_stream*>(cookie);
  const off64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<off64_t>(m->pos)
                                            : static_cast<off64_t>(m->data->size());
  if (base + *offset < 0) return -1;
  // May lie past the end; reads there return 0 bytes.
  m->pos = static_cast<std::size_t>(base + *offset);
  *offset = static_cast<off64_t>(m->pos);
  return 0;
}

int memory_close(void* cookie) {
  delete static_cast<memory_stream*>(cookie);
  return 0;
}

file_ptr open_memory_stream(memory_stream* m, bool writable) {
  cookie_io_functions_t io = {memory_read, writable ? memory_write : nullptr, memory_seek,
                              memory_close};
  file_ptr stream(fopencookie(m, writable ? "r+" : "r", io));
  // The close callback frees m, but without a stream it would not run.
  if (!stream) delete m;
  return stream;
}

}  // namespace

file_ptr vector_stream_of(bytes& data) {
  auto* m = new memory_stream;
  // Not copied: the caller's vector must outlive the stream.
  m->data = &data;
  return open_memory_stream(m, true);
}

file_ptr failing_stream(const bytes& data, std::size_t fail_after, std::size_t* writes) {
  auto* m = new memory_stream;
  m->own = data;
  m->fail_after = fail_after;
  m->writes = writes;
  return open_memory_stream(m, writes != nullptr);
}
#else
file_ptr failing_stream(const bytes&, std::size_t, std::size_t*) {
  return nullptr;
}

file_ptr vector_stream_of(bytes&) {
  return nullptr;
}
#endif
