#include <upwrap/check.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <upwrap/upload_header.h>
#include "catalogue_index.h"
#include "header_reader.h"

namespace upwrap {

namespace {

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

std::string item_label(std::uint16_t id) {
  const char* name = item_name(id);
  return "item " + hex(id) + (name ? " (" + std::string(name) + ")" : std::string());
}

std::string reason_of(int error) {
  return error ? std::strerror(error) : "read error";
}

}  // namespace

typed_value item_value(const check_item& item) {
  return item_value(item_view{item.offset, item.id, static_cast<std::uint8_t>(item.value.size()),
                              item.value.data()});
}

std::optional<typed_value> first_value(const check_report& report, std::uint16_t id) {
  for (const check_item& item : report.items)
    if (item.id == id) return item_value(item);
  return std::nullopt;
}

check_code verdict_of(const check_report& report) {
  int code = CHECK_ACCEPTED;
  for (const check_fault& f : report.faults)
    code = lowest_rejection(code, f.code);
  return static_cast<check_code>(code);
}

namespace {

void add_fault(check_report& report, check_code code, std::string text,
               std::vector<std::size_t> offsets = {}) {
  report.faults.push_back({code, std::move(text), std::move(offsets)});
}

// Reads the header; false, with the fault, when there is none.
bool read_the_header(byte_source& from, check_report& report, loaded_header& loaded) {
  errno = 0;
  read_result result = READ_DONE;
  bool magic_cut = false;
  loaded = read_header_from(from, result, &magic_cut);
  if (result == READ_FAILED) {
    add_fault(report, CHECK_UNREADABLE, "cannot be read: " + reason_of(errno));
  } else if (result == READ_NO_MAGIC) {
    // Bytes that end within the magic may be the start of an upload still
    // on its way.
    report.truncated = magic_cut && !from.failed();
    add_fault(report, CHECK_NO_MAGIC, "does not begin with the magic bytes 0xaa 0x55");
  } else if (result != READ_DONE && from.ended()) {
    report.truncated = true;
    add_fault(report, CHECK_BROKEN_CHAIN,
              "ends before its header does: no terminator ends the item chain");
  } else if (result != READ_DONE)
    add_fault(report, CHECK_BROKEN_CHAIN,
              "no terminator ends the item chain within the file's first " +
                  std::to_string(MAX_HEADER_LENGTH) + " bytes");
  return result == READ_DONE;
}

// Each known item, where it first stands, by its place in the catalogue;
// every value is read through it.
struct first_items {
  std::array<item_view, CATALOGUE_ROOM> items;
  std::array<bool, CATALOGUE_ROOM> found{};

  const item_view* find(std::uint16_t id) const {
    const std::size_t index = catalogue_index(id);
    return index < CATALOGUE_ROOM && found[index] ? &items[index] : nullptr;
  }
};

// Walks the items: stray end items, lengths a kind does not accept, items
// that stand twice, and a copy of every item.
first_items check_items(const loaded_header& loaded, bool keep_items, check_report& report) {
  first_items first;
  item_walk walk = walk_items(loaded);
  for (item_view item; next_item(walk, item);) {
    const std::size_t index = catalogue_index(item.id);
    if (item.id == ITEM_END)
      add_fault(report, CHECK_BROKEN_CHAIN,
                "an end item of length " + std::to_string(item.length) + " stands at offset " +
                    std::to_string(item.offset) + ", ahead of the terminator",
                {item.offset});
    else if (!item_length_ok(item.id, item.length))
      add_fault(report, CHECK_ITEM_LENGTH,
                item_label(item.id) + " at offset " + std::to_string(item.offset) +
                    " has a value of " + std::to_string(item.length) +
                    " bytes, which its kind does not accept",
                {item.offset});
    // Two values for one item would let two readers see two files.
    if (item.id != ITEM_END && index < CATALOGUE_ROOM) {
      if (!first.found[index]) {
        first.found[index] = true;
        first.items[index] = item;
      } else {
        const std::size_t earlier = first.items[index].offset;
        add_fault(report, CHECK_DUPLICATE,
                  item_label(item.id) + " stands twice, at offsets " + std::to_string(earlier) +
                      " and " + std::to_string(item.offset),
                  {earlier, item.offset});
      }
    }
    if (keep_items)
      report.items.push_back({item.offset, item.id, {item.value, item.value + item.length}});
  }
  return first;
}

void check_mandatory(const first_items& first, check_report& report) {
  for (const written_item& m : MANDATORY_ITEMS) {
    const item_view* found = first.find(m.id);
    if (!found)
      add_fault(report, CHECK_MANDATORY, "mandatory " + item_label(m.id) + " is missing");
    else if (found->length != m.width)
      add_fault(report, CHECK_MANDATORY,
                "mandatory " + item_label(m.id) + " has a value of " +
                    std::to_string(found->length) + " bytes, not " + std::to_string(m.width));
  }
}

// A value is used only when the item has the width it must have.
const item_view* value_of(const first_items& first, std::uint16_t id, std::uint8_t width) {
  const item_view* found = first.find(id);
  return found && found->length == width ? found : nullptr;
}

// Sums the body as it comes, and writes it to the target once the header
// has been found without fault, never more of it than the header's file size
// allows (a stranger's 300 MB behind a header of 96 bytes is rejected by its
// size, and must not fill the disk first); false when it could not be read to
// its end.
bool check_body(byte_source& from, const body_target& target, std::uint64_t most_written,
                check_report& report) {
  if (!from.ready()) {
    add_fault(report, CHECK_UNREADABLE, "cannot be read: no memory");
    return false;
  }
  std::FILE* body_out = report.faults.empty() && target ? target(report) : nullptr;
  for (;;) {
    const unsigned char* at = nullptr;
    const std::size_t got = from.next(at);
    report.body_sum = add_to_checksum(report.body_sum, at, got);
    report.body_length += got;
    const std::uint64_t before = report.body_length - got;
    const std::size_t put =
        before >= most_written
            ? 0
            : static_cast<std::size_t>(std::min<std::uint64_t>(got, most_written - before));
    if (body_out && put && std::fwrite(at, 1, put, body_out) != put && !report.body_write_error)
      report.body_write_error = errno ? errno : EIO;
    if (from.last(got)) break;
  }
  if (!from.failed()) return true;
  add_fault(report, CHECK_UNREADABLE, "cannot be read to its end: " + reason_of(errno));
  return false;
}

// The computed values against what the whole file turned out to be.
void check_sums(const loaded_header& loaded, const first_items& first, check_report& report) {
  const std::size_t header_length = loaded.bytes_read;
  const std::uint64_t file_length = header_length + report.body_length;
  if (const item_view* size = value_of(first, ITEM_FILE_SIZE, WIDTH_LONG);
      size && item_number(*size) != file_length) {
    report.truncated = item_number(*size) > file_length;
    add_fault(report, CHECK_FILE_SIZE,
              "file size " + std::to_string(item_number(*size)) +
                  " differs from the file's length " + std::to_string(file_length));
  }
  if (const item_view* sum = value_of(first, ITEM_BODY_CHECKSUM, WIDTH_WORD);
      sum && item_number(*sum) != report.body_sum)
    add_fault(report, CHECK_BODY_CHECKSUM,
              "body checksum " + hex(item_number(*sum)) + " differs from the body's sum " +
                  hex(report.body_sum));
  if (const item_view* stated = value_of(first, ITEM_HEADER_CHECKSUM, WIDTH_WORD)) {
    const std::uint16_t sum = header_checksum(loaded.bytes.get(), header_length);
    if (item_number(*stated) != sum)
      add_fault(report, CHECK_HEADER_CHECKSUM,
                "header checksum " + hex(item_number(*stated)) + " differs from the header's sum " +
                    hex(sum));
  }
}

// The check, over a header read from its source and the body that follows.
check_report check_from(byte_source& from, bool keep_items, const body_target& target) {
  check_report report;
  loaded_header loaded;
  if (!read_the_header(from, report, loaded)) return report;
  const first_items first = check_items(loaded, keep_items, report);
  check_mandatory(first, report);
  if (const item_view* found = first.find(ITEM_USER_FILENAME)) {
    const auto* text = reinterpret_cast<const char*>(found->value);
    report.user_filename.emplace(text, found->length);
  }
  if (const item_view* offset = value_of(first, ITEM_BODY_OFFSET, WIDTH_WORD);
      offset && item_number(*offset) != loaded.bytes_read)
    add_fault(report, CHECK_BODY_OFFSET,
              "body offset " + std::to_string(item_number(*offset)) +
                  " differs from the header's length " + std::to_string(loaded.bytes_read));
  // The body a valid file size allows; a missing or odd one gives no target.
  const item_view* size = value_of(first, ITEM_FILE_SIZE, WIDTH_LONG);
  const std::uint64_t stated = size ? item_number(*size) : 0;
  const std::uint64_t most_written = stated > loaded.bytes_read ? stated - loaded.bytes_read : 0;
  if (!check_body(from, target, most_written, report)) return report;
  check_sums(loaded, first, report);
  return report;
}

}  // namespace

check_report check_upload(std::FILE* stream, bool keep_items, const body_target& target) {
  if (!stream) {
    check_report report;
    add_fault(report, CHECK_UNREADABLE, "there is no stream to read");
    return report;
  }
  // The check clears errno to tell a read error's reason from none; the
  // caller's stays as it was, the reason being in the fault's text.
  const int caller_errno = errno;
  byte_source from;
  from.stream = stream;
  check_report report = check_from(from, keep_items, target);
  errno = caller_errno;
  return report;
}

check_report check_upload(const unsigned char* data, std::size_t size, bool keep_items,
                          const body_target& target) {
  const int caller_errno = errno;
  byte_source from;
  from.data = data;
  from.size = size;
  check_report report = check_from(from, keep_items, target);
  errno = caller_errno;
  return report;
}

}  // namespace upwrap
