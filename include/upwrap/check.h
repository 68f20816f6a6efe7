// The checks that kvt makes of an upload file, and how it shows what it found.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <upwrap/upload_header.h>

namespace upwrap {

// Exit codes, one for each kind of fault. When a file has several faults the
// lowest code of them is the verdict.
enum kvt_code {
  KVT_ACCEPTED = 0,
  KVT_USAGE = 1,
  KVT_UNREADABLE = 2,
  KVT_NO_MAGIC = 3,
  KVT_BROKEN_CHAIN = 4,
  KVT_MANDATORY = 5,
  KVT_ITEM_LENGTH = 6,
  KVT_BODY_OFFSET = 7,
  KVT_FILE_SIZE = 8,
  KVT_BODY_CHECKSUM = 9,
  KVT_HEADER_CHECKSUM = 10,
  KVT_DUPLICATE = 11,
  KVT_NOT_EXTRACTED = 12,
  KVT_OUTPUT_FAILED = 13,
};

// Every exit code with what it means, in order; the usage text is made from
// it. A plain table, so that nothing is allocated before kvt can tell a
// failure.
struct kvt_code_text {
  kvt_code code;
  const char* meaning;
};
inline constexpr kvt_code_text KVT_CODES[] = {
    {KVT_ACCEPTED, "accepted"},
    {KVT_USAGE, "the command line names no file, an unknown option, or an ambiguous /x"},
    {KVT_UNREADABLE, "the file cannot be opened or read"},
    {KVT_NO_MAGIC, "it does not begin with the magic bytes 0xAA 0x55"},
    {KVT_BROKEN_CHAIN, "no terminator ends the item chain, or an end item stands ahead of it"},
    {KVT_MANDATORY, "a mandatory item is missing or of the wrong length"},
    {KVT_ITEM_LENGTH, "a known item has a length its kind does not accept"},
    {KVT_BODY_OFFSET, "the body offset is not the header's length"},
    {KVT_FILE_SIZE, "the file size is not the file's length"},
    {KVT_BODY_CHECKSUM, "the body checksum does not match the body"},
    {KVT_HEADER_CHECKSUM, "the header checksum does not match the header"},
    {KVT_DUPLICATE, "a known item stands more than once"},
    {KVT_NOT_EXTRACTED, "the file is accepted, but its body could not be written out (/x)"},
    {KVT_OUTPUT_FAILED, "standard output could not be written; it stands over every verdict"},
};

struct kvt_fault {
  int code;
  std::string text;                  // where and what, without the file's name
  std::vector<std::size_t> offsets;  // of the items it names, from the first magic byte
};

// One item as it stands in the file.
struct kvt_item {
  std::size_t offset = 0;  // of its id, from the first magic byte
  std::uint16_t id = 0;
  std::vector<unsigned char> value;
};

struct kvt_report {
  std::vector<kvt_fault> faults;
  std::optional<std::string> user_filename;  // the user-filename item's text, as it stands
  std::uint64_t body_length = 0;
  std::uint16_t body_sum = 0;
  int body_write_error = 0;     // errno of the first write to the target that failed
  std::vector<kvt_item> items;  // every item, in file order, when they are kept
};

// Where the body goes as it is checked: called once, when the header has been
// read and found without fault, with what the check has found so far; it
// answers the stream to write the body to, or null for none.
using body_target = std::function<std::FILE*(const kvt_report& header_checked)>;

// Checks the upload file that the stream holds from its position to its end,
// reading every byte once and never moving back, so that a pipe is checked
// as a file is. Keeps the header (at most 64 KiB) and sums the body as it
// streams. items is filled only when keep_items is set.
UPWRAP_API kvt_report check_upload(std::FILE* stream, bool keep_items,
                                   const body_target& target = {});

// The same check of an upload file held whole in memory, size bytes at data:
// the same report as check_upload gives for a stream of those bytes. For a
// small file read in one call, which then needs no stream.
UPWRAP_API kvt_report check_upload(const unsigned char* data, std::size_t size, bool keep_items,
                                   const body_target& target = {});

// Whether a file's code is a verdict of acceptance: accepted, whether or
// not its body could be written out.
constexpr bool is_accepted(int code) {
  return code == KVT_ACCEPTED || code == KVT_NOT_EXTRACTED;
}

// The verdict over what was found so far and one more code: the lowest
// code that rejects, or KVT_ACCEPTED while none does. Over a file's faults
// it is the file's code, over several files kvt's exit code.
constexpr int lowest_rejection(int so_far, int code) {
  if (code == KVT_ACCEPTED) return so_far;
  return so_far == KVT_ACCEPTED || code < so_far ? code : so_far;
}

// A kept item's value as the library types it (item_value).
UPWRAP_API typed_value item_value(const kvt_item& item);

// The verdict: KVT_ACCEPTED, or the lowest code among the faults.
UPWRAP_API int verdict_of(const kvt_report& report);

// Text as it may reach a terminal: each byte of a control as \xHH, that is
// every byte below 0x20 and 0x7F, the C1 controls in UTF-8 (C2 80 to C2 9F)
// and the bidirectional embeddings, overrides and isolates in UTF-8 (U+202A
// to U+202E, U+2066 to U+2069); everything else as it is, other UTF-8 text
// and other bytes 0x80 to 0xFF (text in an 8-bit code page) included.
UPWRAP_API std::string terminal_safe(std::string_view text);

}  // namespace upwrap
