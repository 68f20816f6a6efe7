/*
 * Checks an upload file by walking the item chain of its loaded header, then reading the body
 * block by block to measure its length and sum, and comparing both with what the header states.
 * Faults gather in one report, so a file can show several at once; wrong magic, a chain without
 * terminator, a failed read or no memory for the block end the check early. The stream must be
 * seekable, since it is repositioned before the header and again before the body. verdict_of then
 * reduces the report to one code.
 */
#include "check.h"

#include <cstdint>
#include <memory>
#include <new>

#include "upload_header.h"

namespace {

struct mandatory_item {
  std::uint16_t id;
  std::uint8_t length;
};

// The exact width each item must have. The items that check_upload later reads through read_value
// stand here with the same widths, so a value skipped there has already been reported as a
// mandatory fault.
constexpr mandatory_item MANDATORY[] = {
    {ITEM_FILE_NUMBER, 4},   {ITEM_FILE_NAME, 8},       {ITEM_FILE_EXT, 3},
    {ITEM_FILE_SIZE, 4},     {ITEM_CREATE_TIME, 4},     {ITEM_LAST_MODIFIED, 4},
    {ITEM_UPLOAD_TIME, 4},   {ITEM_SEU_FLAG, 1},        {ITEM_FILE_TYPE, 1},
    {ITEM_BODY_CHECKSUM, 2}, {ITEM_HEADER_CHECKSUM, 2}, {ITEM_BODY_OFFSET, 2},
};

constexpr std::size_t BODY_BLOCK = std::size_t{128} * 1024;

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

std::string item_label(std::uint16_t id) {
  const char* name = item_name(id);
  return "item " + hex(id) + (name ? " (" + std::string(name) + ")" : std::string());
}

// Little-endian, taken from the last byte down: 34 12 gives 0x12, then 0x1234. More than four
// bytes would push the high ones out of v.
std::uint32_t le_value(const unsigned char* value, std::size_t length) {
  std::uint32_t v = 0;
  for (std::size_t i = length; i-- > 0;)
    v = (v << 8) | value[i];
  return v;
}

// A value read only when the item has the width it must have.
bool read_value(const unsigned char* header, std::uint16_t id, std::uint8_t length,
                std::uint32_t& out) {
  // find_item points at the item's length byte, with the value right after it. out is left
  // untouched on failure, so callers test the result first.
  const unsigned char* item = find_item(id, header + 2);
  if (!item || *item != length) return false;
  out = le_value(item + 1, length);
  return true;
}

}  // namespace

int verdict_of(const kvt_report& report) {
  int code = KVT_ACCEPTED;
  // KVT_ACCEPTED is 0, below every fault code, so the first fault needs its own test to get in.
  // Codes 9, 5, 8 give 9, then 5, which stays.
  for (const kvt_fault& f : report.faults)
    if (code == KVT_ACCEPTED || f.code < code) code = f.code;
  return code;
}

kvt_report check_upload(std::FILE* stream, bool list) {
  kvt_report report;
  auto fault = [&report](int code, std::string text) {
    report.faults.push_back({code, std::move(text)});
  };

  if (!is_header_file(stream)) {
    if (std::ferror(stream))
      fault(KVT_UNREADABLE, "cannot be read");
    else
      fault(KVT_NO_MAGIC, "does not begin with the magic bytes 0xaa 0x55");
    return report;
  }
  std::fseek(stream, 0, SEEK_SET);
  std::uint16_t header_length = 0;
  const loaded_header loaded = load_header(stream, &header_length);
  if (!loaded.bytes) {
    if (std::ferror(stream))
      fault(KVT_UNREADABLE, "cannot be read");
    else
      fault(KVT_BROKEN_CHAIN, "no terminator ends the item chain within the file's first " +
                                  std::to_string(MAX_HEADER_LENGTH) + " bytes");
    return report;
  }
  const unsigned char* header = loaded.bytes.get();

  // The chain from the magic to the terminator lies within the loaded bytes.
  const std::size_t terminator = header_length - 3u;
  // Each step skips two id bytes, one length byte and the value: a 4-byte item at offset 2 puts
  // the next at 9. The terminator is three bytes long, hence the bound.
  for (std::size_t p = 2; p < terminator; p += header[p + 2] + 3u) {
    const auto id = static_cast<std::uint16_t>(header[p] | (header[p + 1] << 8));
    const std::uint8_t length = header[p + 2];
    const unsigned char* value = header + p + 3;
    if (id == ITEM_END) {
      fault(KVT_BROKEN_CHAIN, "an end item of length " + std::to_string(length) +
                                  " stands at offset " + std::to_string(p) +
                                  ", ahead of the terminator");
    } else if (!item_length_ok(id, length)) {
      fault(KVT_ITEM_LENGTH, item_label(id) + " at offset " + std::to_string(p) +
                                 " has a value of " + std::to_string(length) +
                                 " bytes, which its kind does not accept");
    }
    if (list) {
      char text[FORMAT_ITEM_SIZE];
      format_item(id, length, value, text);
      const char* name = item_name(id);
      report.listing.push_back((name ? std::string(name) : "item " + hex(id)) + ": " + text);
    }
  }

  for (const mandatory_item& m : MANDATORY) {
    const unsigned char* item = find_item(m.id, header + 2);
    if (!item)
      fault(KVT_MANDATORY, "mandatory " + item_label(m.id) + " is missing");
    else if (*item != m.length)
      fault(KVT_MANDATORY, "mandatory " + item_label(m.id) + " has a value of " +
                               std::to_string(*item) + " bytes, not " + std::to_string(m.length));
  }

  std::uint32_t offset = 0;
  if (read_value(header, ITEM_BODY_OFFSET, 2, offset) && offset != header_length)
    fault(KVT_BODY_OFFSET, "body offset " + std::to_string(offset) +
                               " differs from the header's length " +
                               std::to_string(header_length));

  // A failed allocation becomes a fault in the report instead of an exception.
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[BODY_BLOCK]);
  if (!block) {
    fault(KVT_UNREADABLE, "cannot be read: no memory");
    return report;
  }
  // The body starts where the chain ended, not at the stated body offset, so a wrong offset does
  // not also upset the length and sum.
  std::fseek(stream, header_length, SEEK_SET);
  std::uint64_t body_length = 0;
  std::uint16_t body_sum = 0;
  for (;;) {
    const std::size_t got = std::fread(block.get(), 1, BODY_BLOCK, stream);
    body_sum = add_to_checksum(body_sum, block.get(), got);
    body_length += got;
    // A short read means the end or an error, told apart below. A body of exactly one block takes
    // a second read, which returns 0.
    if (got < BODY_BLOCK) break;
  }
  if (std::ferror(stream)) {
    fault(KVT_UNREADABLE, "cannot be read to its end");
    return report;
  }

  // 64 bits wide, so a file of 4 GiB or more cannot wrap round to match the 32-bit stated size.
  const std::uint64_t file_length = header_length + body_length;
  std::uint32_t stated = 0;
  if (read_value(header, ITEM_FILE_SIZE, 4, stated) && stated != file_length)
    fault(KVT_FILE_SIZE, "file size " + std::to_string(stated) +
                             " differs from the file's length " + std::to_string(file_length));
  if (read_value(header, ITEM_BODY_CHECKSUM, 2, stated) && stated != body_sum)
    fault(KVT_BODY_CHECKSUM,
          "body checksum " + hex(stated) + " differs from the body's sum " + hex(body_sum));

  const unsigned char* checksum_item = find_item(ITEM_HEADER_CHECKSUM, header + 2);
  if (read_value(header, ITEM_HEADER_CHECKSUM, 2, stated)) {
    // The checksum cannot cover its own two value bytes, so they are taken out of the sum again;
    // the cast keeps the result modulo 65536, 5 less 16 giving 0xfff5. checksum_item is not null
    // here, as read_value found the same item.
    const auto sum = static_cast<std::uint16_t>(add_to_checksum(0, header, header_length) -
                                                checksum_item[1] - checksum_item[2]);
    if (stated != sum)
      fault(KVT_HEADER_CHECKSUM,
            "header checksum " + hex(stated) + " differs from the header's sum " + hex(sum));
  }
  return report;
}
