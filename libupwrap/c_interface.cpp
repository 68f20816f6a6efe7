// The C interface (upwrap.h) over the check: a report that owns copies of
// everything it hands out, and no exception past the boundary.
#include <upwrap/upwrap.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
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

// The fault texts, offsets and keys handed out below point into this object, so report and keys
// must not change once made_report has handed it over.
struct upw_report {
  upwrap::check_report report;
  std::vector<std::string> keys;  // each item's key, made once
};

namespace {

// A stream of its own over a copy of the descriptor, so that closing it
// leaves the caller's descriptor open.
std::FILE* stream_of(int fd, const char* mode) {
#if defined(_WIN32)
  // The copy shares its file position with the caller's descriptor, so reading or writing through
  // the stream moves both.
  const int own = _dup(fd);
  std::FILE* stream = own < 0 ? nullptr : _fdopen(own, mode);
  if (own >= 0 && !stream) _close(own);
#else
  const int own = dup(fd);
  std::FILE* stream = own < 0 ? nullptr : fdopen(own, mode);
  // Once fdopen succeeds, the stream owns the copy and fclose closes it; where fdopen fails, the
  // copy must be closed here or it would leak.
  if (own >= 0 && !stream) close(own);
#endif
  return stream;
}

// unique_ptr calls this only for a stream that is not null. The result of fclose is dropped, so a
// failed write has to be found by a flush before this runs, as upw_check_fd does.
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
  // By now *out is null, and it is set only once the keys are complete. Until then the unique_ptr
  // frees the half-made report on an early return or a throw.
  try {
    auto made = std::make_unique<upw_report>();
    const int status = make(made->report);
    if (status != UPW_OK) return status;
    // One key for each item in the same order, since upw_item_at uses one index for both.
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

// An upload's values as the C++ record holds them, and the numbers it
// points to; false where a number does not fit its item.
struct upload_values {
  // Once values_of has filled it, info can point at the numbers beside it, so the object must stay
  // where it is: a copy's info would still point into the first one.
  upwrap::header_info info;
  std::uint32_t expire_time = 0;
  std::uint8_t priority = 0;
  std::uint8_t compression_type = 0;
};

// unsigned long has 64 bits on 64-bit Linux but 32 on Windows, where this holds for any n.
bool fits_32(unsigned long n) {
  return n <= 0xFFFFFFFFUL;
}

bool values_of(const upw_upload_info& from, upload_values& to) {
  // The ranges are checked before anything is stored, so that no cast below cuts a number: a
  // file_type of 0x101 would otherwise become 1.
  if (!fits_32(from.file_number) || !fits_32(from.create_time) || !fits_32(from.upload_time) ||
      from.file_type > 0xFF || (from.expire_time && !fits_32(*from.expire_time)))
    return false;
  upwrap::header_info& info = to.info;
  upwrap::clear_header_info(info);
  info.file_number = static_cast<std::uint32_t>(from.file_number);
  info.file_name = from.file_name;
  info.file_ext = from.file_ext;
  info.create_time = static_cast<std::uint32_t>(from.create_time);
  info.upload_time = static_cast<std::uint32_t>(from.upload_time);
  info.file_type = static_cast<std::uint8_t>(from.file_type);
  info.source = from.source;
  info.destination = from.destination;
  // With a null pointer, info's own pointer stays as clear_header_info left it. Otherwise the
  // number is copied, so that info does not point at the caller's variable.
  if (from.expire_time) {
    to.expire_time = static_cast<std::uint32_t>(*from.expire_time);
    info.expire_time = &to.expire_time;
  }
  if (from.priority) {
    to.priority = *from.priority;
    info.priority = &to.priority;
  }
  if (from.compression_type) {
    to.compression_type = *from.compression_type;
    info.compression_type = &to.compression_type;
  }
  info.bbs_message_type = from.bbs_message_type;
  info.bid = from.bid;
  info.title = from.title;
  info.keywords = from.keywords;
  info.file_description = from.file_description;
  info.compression_description = from.compression_description;
  info.user_filename = from.user_filename;
  return true;
}

// The length of the upload, or 0 where its size cannot be stated.
std::size_t length_of(const upwrap::header_info& info, std::size_t body_size) {
  // A length below body_size means that the sum wrapped: where size_t has 32 bits, 0xFFFFFFF0 body
  // bytes and 0x20 more would give 0x10.
  const std::size_t length = upwrap::upload_length(info, body_size);
  return length < body_size || length > 0xFFFFFFFFU ? 0 : length;
}

}  // namespace

extern "C" {

const char* upw_version(void) {
  return upwrap::version();
}

// Gives a text for any number: one that is no known status reads as UPW_FAILED does. The texts are
// literals, so the caller frees nothing.
const char* upw_status_text(int status) {
  switch (status) {
    case UPW_OK:
      return "done";
    case UPW_BAD_ARGUMENT:
      return "a null pointer where one is needed, an index past the end, or a value out of range";
    case UPW_NO_MEMORY:
      return "memory ran out";
    case UPW_IO_FAILED:
      return "a descriptor could not be used, or the body could not be written";
    case UPW_FAILED:
    default:
      break;
  }
  return "the library could not do it";
}

int upw_check_bytes(const unsigned char* data, size_t size, upw_report** report) {
  if (!data && size > 0) return UPW_BAD_ARGUMENT;
  // An empty upload may come as a null pointer; the check then gets the address of a real byte,
  // with size 0.
  static const unsigned char none = 0;
  return made_report(report, [&](upwrap::check_report& made) {
    made = upwrap::check_upload(data ? data : &none, size, true);
    return UPW_OK;
  });
}

// A negative body_fd means that no body is written out. Both streams live inside the callable, so
// they are closed before made_report makes the keys.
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
    // Buffered bytes may fail to be written only at the flush, so the status is settled after it.
    // On failure the caller gets no report, although the check itself has run.
    if (body && (std::fflush(body.get()) != 0 || made.body_write_error != 0)) return UPW_IO_FAILED;
    return UPW_OK;
  });
}

// Accepts null, as delete does. The fault texts, offsets and keys taken from the report end with
// it.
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

int upw_fault_offsets(const upw_report* report, size_t index, const size_t** offsets,
                      size_t* count) {
  if (!report || !offsets || !count || index >= report->report.faults.size())
    return UPW_BAD_ARGUMENT;
  // A fault without offsets gives a null pointer and a count of 0; data() of an empty vector may
  // or may not be null.
  const std::vector<std::size_t>& named = report->report.faults[index].offsets;
  *offsets = named.empty() ? nullptr : named.data();
  *count = named.size();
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
  // Null for an id outside the catalogue, while the key still has a text such as item_0x1234.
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

int upw_upload_init(upw_upload_info* info) {
  if (!info) return UPW_BAD_ARGUMENT;
  *info = upw_upload_info{};
  return UPW_OK;
}

int upw_upload_length(const upw_upload_info* info, size_t body_size, size_t* length) {
  if (!info || !length) return UPW_BAD_ARGUMENT;
  upload_values values;
  if (!values_of(*info, values)) return UPW_BAD_ARGUMENT;
  *length = length_of(values.info, body_size);
  return *length == 0 ? UPW_BAD_ARGUMENT : UPW_OK;
}

int upw_make_upload(const upw_upload_info* info, const unsigned char* body, size_t body_size,
                    unsigned long now, unsigned char* out, size_t room, size_t* written) {
  if (!info || !out || !written || (!body && body_size > 0) || !fits_32(now))
    return UPW_BAD_ARGUMENT;
  upload_values values;
  if (!values_of(*info, values)) return UPW_BAD_ARGUMENT;
  const std::size_t length = length_of(values.info, body_size);
  // A length of 0 needs its own test, since room < 0 never holds for a size_t.
  if (length == 0 || room < length) return UPW_BAD_ARGUMENT;
  static const unsigned char none = 0;
  // A now of 0 means the present time, so time 0 itself cannot be asked for.
  const auto when =
      static_cast<std::uint32_t>(now != 0 ? now : static_cast<unsigned long>(std::time(nullptr)));
  if (upwrap::write_upload(values.info, body ? body : &none, body_size, when, out, room) !=
      upwrap::RESULT_OK)
    return UPW_FAILED;
  *written = length;
  return UPW_OK;
}

}  // extern "C"
