// The C interface (upwrap.h) over the check: a report that owns copies of
// everything it hands out, and no exception past the boundary.
#include <upwrap/upwrap.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <upwrap/check.h>
#include <upwrap/upload_header.h>

struct upw_report {
  upwrap::check_report report;
  std::vector<std::string> keys;  // each item's key, made once
};

namespace {

// A stream of its own over a copy of the descriptor, so that closing it
// leaves the caller's descriptor open.
std::FILE* stream_of(int fd, const char* mode) {
#if defined(_WIN32)
  const int own = _dup(fd);
  std::FILE* stream = own < 0 ? nullptr : _fdopen(own, mode);
  if (own >= 0 && !stream) _close(own);
#else
  const int own = dup(fd);
  std::FILE* stream = own < 0 ? nullptr : fdopen(own, mode);
  if (own >= 0 && !stream) close(own);
#endif
  return stream;
}

struct stream_closer {
  void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using stream_ptr = std::unique_ptr<std::FILE, stream_closer>;

// Wraps the report made by make into a new upw_report; every failure is
// a status.
template <typename Make>
int made_report(upw_report** out, Make make) {
  if (!out) return UPW_BAD_ARGUMENT;
  *out = nullptr;
  try {
    auto made = std::make_unique<upw_report>();
    const int status = make(made->report);
    if (status != UPW_OK) return status;
    made->keys.reserve(made->report.items.size());
    for (const upwrap::check_item& item : made->report.items)
      made->keys.push_back(upwrap::item_key(item.id));
    *out = made.release();
    return UPW_OK;
  } catch (const std::bad_alloc&) {
    return UPW_NO_MEMORY;
  } catch (...) {
    return UPW_FAILED;
  }
}

}  // namespace

extern "C" {

const char* upw_version(void) {
  return upwrap::version();
}

int upw_check_bytes(const unsigned char* data, size_t size, upw_report** report) {
  if (!data && size > 0) return UPW_BAD_ARGUMENT;
  static const unsigned char none = 0;
  return made_report(report, [&](upwrap::check_report& made) {
    made = upwrap::check_upload(data ? data : &none, size, true);
    return UPW_OK;
  });
}

int upw_check_fd(int fd, int body_fd, upw_report** report) {
  if (fd < 0) return UPW_BAD_ARGUMENT;
  return made_report(report, [&](upwrap::check_report& made) {
    const stream_ptr in(stream_of(fd, "rb"));
    if (!in) return UPW_IO_FAILED;
    stream_ptr body;
    if (body_fd >= 0) {
      body.reset(stream_of(body_fd, "wb"));
      if (!body) return UPW_IO_FAILED;
    }
    const upwrap::body_target target = [&](const upwrap::check_report&) { return body.get(); };
    made = upwrap::check_upload(in.get(), true, body ? target : upwrap::body_target{});
    if (body && (std::fflush(body.get()) != 0 || made.body_write_error != 0)) return UPW_IO_FAILED;
    return UPW_OK;
  });
}

void upw_report_free(upw_report* report) {
  delete report;
}

int upw_verdict(const upw_report* report, int* code) {
  if (!report || !code) return UPW_BAD_ARGUMENT;
  *code = upwrap::verdict_of(report->report);
  return UPW_OK;
}

int upw_truncated(const upw_report* report, int* truncated) {
  if (!report || !truncated) return UPW_BAD_ARGUMENT;
  *truncated = report->report.truncated ? 1 : 0;
  return UPW_OK;
}

int upw_body(const upw_report* report, unsigned long long* length, unsigned* sum) {
  if (!report || !length || !sum) return UPW_BAD_ARGUMENT;
  *length = report->report.body_length;
  *sum = report->report.body_sum;
  return UPW_OK;
}

int upw_fault_count(const upw_report* report, size_t* count) {
  if (!report || !count) return UPW_BAD_ARGUMENT;
  *count = report->report.faults.size();
  return UPW_OK;
}

int upw_fault(const upw_report* report, size_t index, int* code, const char** text) {
  if (!report || !code || !text || index >= report->report.faults.size()) return UPW_BAD_ARGUMENT;
  const upwrap::check_fault& fault = report->report.faults[index];
  *code = fault.code;
  *text = fault.text.c_str();
  return UPW_OK;
}

int upw_item_count(const upw_report* report, size_t* count) {
  if (!report || !count) return UPW_BAD_ARGUMENT;
  *count = report->report.items.size();
  return UPW_OK;
}

int upw_item_at(const upw_report* report, size_t index, upw_item* item) {
  if (!report || !item || index >= report->report.items.size()) return UPW_BAD_ARGUMENT;
  const upwrap::check_item& found = report->report.items[index];
  const upwrap::typed_value typed = upwrap::item_value(found);
  item->id = found.id;
  item->offset = found.offset;
  item->name = upwrap::item_name(found.id);
  item->key = report->keys[index].c_str();
  item->kind = static_cast<int>(typed.type);
  item->number = typed.number;
  item->bytes = found.value.data();
  item->length = found.value.size();
  item->value = typed.bytes;
  item->value_length = typed.length;
  return UPW_OK;
}

}  // extern "C"
