#include "test_streams.h"

#include <cerrno>
#include <cstring>
#include <memory>

#if defined(__GLIBC__)
namespace {

struct failing_source {
  bytes data;
  std::size_t fail_after;
  std::size_t* writes;  // bytes written, counted where the caller asked
  std::size_t pos = 0;
};

ssize_t failing_read(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<failing_source*>(cookie);
  if (s->pos >= s->fail_after) {
    errno = EIO;
    return -1;
  }
  std::size_t n = std::min({size, s->fail_after - s->pos, s->data.size() - s->pos});
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<ssize_t>(n);
}

ssize_t counting_write(void* cookie, const char* buf, size_t size) {
  auto* s = static_cast<failing_source*>(cookie);
  if (s->pos + size > s->data.size()) s->data.resize(s->pos + size);
  std::memcpy(s->data.data() + s->pos, buf, size);
  s->pos += size;
  *s->writes += size;
  return static_cast<ssize_t>(size);
}

int failing_seek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<failing_source*>(cookie);
  off64_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? static_cast<off64_t>(s->pos)
                                      : static_cast<off64_t>(s->data.size());
  if (base + *offset < 0) return -1;
  s->pos = static_cast<std::size_t>(base + *offset);
  *offset = static_cast<off64_t>(s->pos);
  return 0;
}

int failing_close(void* cookie) {
  delete static_cast<failing_source*>(cookie);
  return 0;
}

struct vector_stream {
  bytes* data;
  std::size_t pos = 0;
};

ssize_t vector_read(void* cookie, char* buf, size_t size) {
  auto* v = static_cast<vector_stream*>(cookie);
  const std::size_t n = v->pos < v->data->size() ? std::min(size, v->data->size() - v->pos) : 0;
  std::memcpy(buf, v->data->data() + v->pos, n);
  v->pos += n;
  return static_cast<ssize_t>(n);
}

ssize_t vector_write(void* cookie, const char* buf, size_t size) {
  auto* v = static_cast<vector_stream*>(cookie);
  if (v->pos + size > v->data->size()) v->data->resize(v->pos + size);
  std::memcpy(v->data->data() + v->pos, buf, size);
  v->pos += size;
  return static_cast<ssize_t>(size);
}

int vector_seek(void* cookie, off64_t* offset, int whence) {
  auto* v = static_cast<vector_stream*>(cookie);
  const off64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<off64_t>(v->pos)
                                            : static_cast<off64_t>(v->data->size());
  if (base + *offset < 0) return -1;
  v->pos = static_cast<std::size_t>(base + *offset);
  *offset = static_cast<off64_t>(v->pos);
  return 0;
}

int vector_close(void* cookie) {
  delete static_cast<vector_stream*>(cookie);
  return 0;
}

}  // namespace

file_ptr vector_stream_of(bytes& data) {
  auto* v = new vector_stream{&data};
  cookie_io_functions_t io = {vector_read, vector_write, vector_seek, vector_close};
  file_ptr stream(fopencookie(v, "r+", io));
  if (!stream) delete v;
  return stream;
}

file_ptr failing_stream(const bytes& data, std::size_t fail_after, std::size_t* writes) {
  auto* source = new failing_source{data, fail_after, writes};
  cookie_io_functions_t io = {failing_read, writes ? counting_write : nullptr, failing_seek,
                              failing_close};
  file_ptr stream(fopencookie(source, writes ? "r+" : "r", io));
  if (!stream) delete source;
  return stream;
}
#else
file_ptr failing_stream(const bytes&, std::size_t, std::size_t*) {
  return nullptr;
}

file_ptr vector_stream_of(bytes&) {
  return nullptr;
}
#endif
