// The check of an upload file: every fault it has, each with a code, what
// was found of its items and body, and the body handed on as it is read.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <upwrap/upload_header.h>

namespace upwrap {

// The codes of the faults, one for each kind. When a file has several faults
// the lowest code of them is the verdict. The numbers are kvt's exit codes,
// which also has 1 (its usage), 12 (a body not written out) and 13 (its
// output failed) of its own.
enum check_code : int {
  CHECK_ACCEPTED = 0,
  CHECK_UNREADABLE = 2,
  CHECK_NO_MAGIC = 3,
  CHECK_BROKEN_CHAIN = 4,
  CHECK_MANDATORY = 5,
  CHECK_ITEM_LENGTH = 6,
  CHECK_BODY_OFFSET = 7,
  CHECK_FILE_SIZE = 8,
  CHECK_BODY_CHECKSUM = 9,
  CHECK_HEADER_CHECKSUM = 10,
  CHECK_DUPLICATE = 11,
};

// Every code with what it means, in order. A plain table, so that nothing
// is allocated to tell it.
struct check_code_text {
  check_code code;
  const char* meaning;
};
inline constexpr check_code_text CHECK_CODES[] = {
    {CHECK_ACCEPTED, "accepted"},
    {CHECK_UNREADABLE, "the file cannot be opened or read"},
    {CHECK_NO_MAGIC, "it does not begin with the magic bytes 0xAA 0x55"},
    {CHECK_BROKEN_CHAIN, "no terminator ends the item chain, or an end item stands ahead of it"},
    {CHECK_MANDATORY, "a mandatory item is missing or of the wrong length"},
    {CHECK_ITEM_LENGTH, "a known item has a length its kind does not accept"},
    {CHECK_BODY_OFFSET, "the body offset is not the header's length"},
    {CHECK_FILE_SIZE, "the file size is not the file's length"},
    {CHECK_BODY_CHECKSUM, "the body checksum does not match the body"},
    {CHECK_HEADER_CHECKSUM, "the header checksum does not match the header"},
    {CHECK_DUPLICATE, "a known item stands more than once"},
};

// One fault of a file.
struct check_fault {
  check_code code = CHECK_ACCEPTED;
  std::string text;                  // where and what, in English, without the file's name
  std::vector<std::size_t> offsets;  // of the items it names, from the first magic byte
};

// One item as it stands in the file, copied out.
struct check_item {
  std::size_t offset = 0;  // of its id, from the first magic byte
  std::uint16_t id = 0;
  std::vector<unsigned char> value;  // every value byte, 0 to 255 of them
};

// What the check found. Everything in it is its own.
struct check_report {
  // Every fault, in the order found; empty for an accepted file.
  std::vector<check_fault> faults;
  // The user-filename item's text, every byte as it stands (in no set
  // encoding, perhaps with zero bytes); none when the header has none.
  std::optional<std::string> user_filename;
  // Bytes after the header, and their sum modulo 65536 (the body checksum);
  // 0 when no header was found.
  std::uint64_t body_length = 0;
  std::uint16_t body_sum = 0;
  // The bytes ran out before the file did what it says: they ended within
  // the magic or the item chain, or the file is shorter than its file size
  // states. So a file still being written looks, and what a receiver may
  // wait on.
  bool truncated = false;
  // errno of the first write of the body to the target that failed; 0 for
  // none.
  int body_write_error = 0;
  // Every item, in file order, when the check was asked to keep them.
  std::vector<check_item> items;
};

// Where the body goes as it is checked: called once, when the header has been
// read and found without fault, with what the check has found so far; it
// answers the stream to write the body to (opened for writing, and not
// closed by the library), or null for none.
using body_target = std::function<std::FILE*(const check_report& header_checked)>;

// Checks the upload file that the stream (open for reading) holds from its
// position to its end, reading every byte once and never moving back, so
// that a pipe is checked as a file is. Keeps the header (at most 64 KiB)
// and sums the body as it streams. items is filled only when keep_items is
// set. A read error is a fault whose text tells the system's reason; errno
// is left as it was.
UPWRAP_API check_report check_upload(std::FILE* stream, bool keep_items,
                                     const body_target& target = {});

// The same check of an upload file held whole in memory, size bytes at data:
// the same report as check_upload gives for a stream of those bytes. For a
// small file read in one call, which then needs no stream.
UPWRAP_API check_report check_upload(const unsigned char* data, std::size_t size, bool keep_items,
                                     const body_target& target = {});

// The verdict over what was found so far and one more code: the lowest
// code that rejects, or 0 (CHECK_ACCEPTED) while none does. Over a file's
// faults it is the file's code, over several files kvt's exit code.
constexpr int lowest_rejection(int so_far, int code) {
  if (code == CHECK_ACCEPTED) return so_far;
  return so_far == CHECK_ACCEPTED || code < so_far ? code : so_far;
}

// A kept item's value as the library types it (item_value); it points into
// the item.
UPWRAP_API typed_value item_value(const check_item& item);

// The value of the first kept item with that id, as item_value types it;
// none when the report keeps no such item (check_upload with keep_items).
UPWRAP_API std::optional<typed_value> first_value(const check_report& report, std::uint16_t id);

// The verdict: CHECK_ACCEPTED, or the lowest code among the faults.
UPWRAP_API check_code verdict_of(const check_report& report);

}  // namespace upwrap
