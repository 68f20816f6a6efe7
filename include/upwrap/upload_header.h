// The upload file header: its item ids, the record written into it, and the
// operations that write, load, patch, finish and show it.
//
// An upload file is the magic bytes 0xAA 0x55, a chain of items (16-bit
// little-endian id, 8-bit value length, the value), a terminator of three zero
// bytes, then the body. Nothing here prints or keeps state: every operation
// works on what it is given and answers with a result.
//
// Results: RESULT_OK (0) for success, RESULT_FAILED (-1) for a failure,
// RESULT_TOO_SHORT (-2) for an item whose stored value is shorter than the
// bytes asked for; the format's own tests answer 1 or 0, the library's
// additions bool. The library never sets errno itself: after a failure of a
// call on a stream (a read, a write, a move, finishing), errno holds what
// the C library's failed call left there, the system's reason; after a
// failure of the format (no magic, no terminator) it says nothing.
//
// Everything declared here is the interface that other programs build on,
// but what is marked "Helper": kept public for programs that need it, not
// needed to write, read, finish or check an upload file. docs/library.md
// tells every field and function; docs/design.md says why the shapes are
// as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <upwrap/upwrap_version.h>

// Marks what the shared library exports; everything else stays hidden. The
// static library, the only one made for Windows, needs no mark.
#if defined(__GNUC__) && !defined(_WIN32)
#define UPWRAP_API __attribute__((visibility("default")))
#else
#define UPWRAP_API
#endif

namespace upwrap {

// The library's version, UPWRAP_VERSION_STRING as it was built: a program
// can hold it against the header it was compiled with.
UPWRAP_API const char* version();

inline constexpr int RESULT_OK = 0;
inline constexpr int RESULT_FAILED = -1;
inline constexpr int RESULT_TOO_SHORT = -2;

// Item ids. All are below 0x100.
inline constexpr std::uint16_t ITEM_END = 0x00;
inline constexpr std::uint16_t ITEM_FILE_NUMBER = 0x01;
inline constexpr std::uint16_t ITEM_FILE_NAME = 0x02;
inline constexpr std::uint16_t ITEM_FILE_EXT = 0x03;
inline constexpr std::uint16_t ITEM_FILE_SIZE = 0x04;
inline constexpr std::uint16_t ITEM_CREATE_TIME = 0x05;
inline constexpr std::uint16_t ITEM_LAST_MODIFIED = 0x06;
inline constexpr std::uint16_t ITEM_SEU_FLAG = 0x07;
inline constexpr std::uint16_t ITEM_FILE_TYPE = 0x08;
inline constexpr std::uint16_t ITEM_BODY_CHECKSUM = 0x09;
inline constexpr std::uint16_t ITEM_HEADER_CHECKSUM = 0x0A;
inline constexpr std::uint16_t ITEM_BODY_OFFSET = 0x0B;
inline constexpr std::uint16_t ITEM_SOURCE = 0x10;
inline constexpr std::uint16_t ITEM_AX25_UPLOADER = 0x11;
inline constexpr std::uint16_t ITEM_UPLOAD_TIME = 0x12;
inline constexpr std::uint16_t ITEM_DOWNLOAD_COUNT = 0x13;
inline constexpr std::uint16_t ITEM_DESTINATION = 0x14;
inline constexpr std::uint16_t ITEM_AX25_DOWNLOADER = 0x15;
inline constexpr std::uint16_t ITEM_DOWNLOAD_TIME = 0x16;
inline constexpr std::uint16_t ITEM_EXPIRE_TIME = 0x17;
inline constexpr std::uint16_t ITEM_PRIORITY = 0x18;
inline constexpr std::uint16_t ITEM_COMPRESSION_TYPE = 0x19;
inline constexpr std::uint16_t ITEM_BBS_MESSAGE_TYPE = 0x20;
inline constexpr std::uint16_t ITEM_BID = 0x21;
inline constexpr std::uint16_t ITEM_TITLE = 0x22;
inline constexpr std::uint16_t ITEM_KEYWORDS = 0x23;
inline constexpr std::uint16_t ITEM_FILE_DESCRIPTION = 0x24;
inline constexpr std::uint16_t ITEM_COMPRESSION_DESCRIPTION = 0x25;
inline constexpr std::uint16_t ITEM_USER_FILENAME = 0x26;

// ---- The format's fixed facts ----

// Widths of values that the format fixes.
inline constexpr std::uint8_t WIDTH_LONG = 4;       // sizes, times, the file number
inline constexpr std::uint8_t WIDTH_WORD = 2;       // checksums, the body offset
inline constexpr std::uint8_t WIDTH_BYTE = 1;       // flags, types, counts
inline constexpr std::uint8_t WIDTH_FILE_NAME = 8;  // space-filled
inline constexpr std::uint8_t WIDTH_FILE_EXT = 3;   // space-filled
inline constexpr std::uint8_t WIDTH_CALLSIGN = 6;   // an AX.25 address, space-filled
inline constexpr std::uint8_t LONGEST_VALUE = 255;  // what a length byte can state

// An item that write_header writes, with its width: the one width a
// mandatory item may have, the longest value of another.
struct written_item {
  std::uint16_t id;
  std::uint8_t width;
};

// The items every header holds, each with the one width it may have, in the
// order write_header writes them.
inline constexpr written_item MANDATORY_ITEMS[] = {
    {ITEM_FILE_NUMBER, WIDTH_LONG},     {ITEM_FILE_NAME, WIDTH_FILE_NAME},
    {ITEM_FILE_EXT, WIDTH_FILE_EXT},    {ITEM_FILE_SIZE, WIDTH_LONG},
    {ITEM_CREATE_TIME, WIDTH_LONG},     {ITEM_LAST_MODIFIED, WIDTH_LONG},
    {ITEM_UPLOAD_TIME, WIDTH_LONG},     {ITEM_SEU_FLAG, WIDTH_BYTE},
    {ITEM_FILE_TYPE, WIDTH_BYTE},       {ITEM_BODY_CHECKSUM, WIDTH_WORD},
    {ITEM_HEADER_CHECKSUM, WIDTH_WORD}, {ITEM_BODY_OFFSET, WIDTH_WORD},
};

// The extended items, all eight written when any extended or optional value
// is set, and the optional ones, each written when its value is set: in the
// order write_header writes them, which is not the order of their ids.
inline constexpr written_item EXTENDED_ITEMS[] = {
    {ITEM_SOURCE, LONGEST_VALUE},           {ITEM_AX25_UPLOADER, WIDTH_CALLSIGN},
    {ITEM_DOWNLOAD_COUNT, WIDTH_BYTE},      {ITEM_DESTINATION, LONGEST_VALUE},
    {ITEM_AX25_DOWNLOADER, WIDTH_CALLSIGN}, {ITEM_DOWNLOAD_TIME, WIDTH_LONG},
    {ITEM_EXPIRE_TIME, WIDTH_LONG},         {ITEM_PRIORITY, WIDTH_BYTE},
};
inline constexpr written_item OPTIONAL_ITEMS[] = {
    {ITEM_COMPRESSION_TYPE, WIDTH_BYTE},
    {ITEM_BBS_MESSAGE_TYPE, WIDTH_BYTE},
    {ITEM_BID, LONGEST_VALUE},
    {ITEM_FILE_DESCRIPTION, LONGEST_VALUE},
    {ITEM_COMPRESSION_DESCRIPTION, LONGEST_VALUE},
    {ITEM_USER_FILENAME, LONGEST_VALUE},
    {ITEM_TITLE, LONGEST_VALUE},
    {ITEM_KEYWORDS, LONGEST_VALUE},
};

// The frame around the items: the magic before them, the terminator (an
// id of 0 with a length of 0) after them; and what an item takes besides
// its value, its id and its length byte.
inline constexpr std::size_t MAGIC_LENGTH = 2;
inline constexpr std::size_t TERMINATOR_LENGTH = 3;
inline constexpr std::size_t ITEM_OVERHEAD = 3;

// The longest header write_header can write: the magic, every item of the
// three lists at its widest, and the terminator.
inline constexpr std::size_t LARGEST_WRITTEN_HEADER = [] {
  std::size_t length = MAGIC_LENGTH + TERMINATOR_LENGTH;
  for (const written_item& i : MANDATORY_ITEMS)
    length += ITEM_OVERHEAD + i.width;
  for (const written_item& i : EXTENDED_ITEMS)
    length += ITEM_OVERHEAD + i.width;
  for (const written_item& i : OPTIONAL_ITEMS)
    length += ITEM_OVERHEAD + i.width;
  return length;
}();

// How format_item shows a value, and which value lengths it accepts
// (kind_lengths). Every switch on a kind names each one, without a
// default, so that the compiler points at every place a new kind must be
// handled.
enum item_kind : std::uint16_t {
  KIND_HEX_LONG = 0,  // exactly 4 bytes, unsigned, "0x%lx"
  KIND_TEXT = 1,      // 0 to 255 bytes, up to the first zero byte
  KIND_DEC_LONG = 2,  // exactly 4 bytes, signed, "%ld"
  KIND_TIME = 3,      // exactly 4 bytes, seconds since 1970, calendar text
  KIND_HEX_BYTE = 4,  // 1 or more bytes, the first, "0x%02x"
  KIND_HEX_WORD = 5,  // exactly 2 bytes, unsigned, "0x%x"
  KIND_DEC_WORD = 6,  // exactly 2 bytes, signed, "%d"
  KIND_CHAR = 7,      // 1 or more bytes, the first as a character
  KIND_DEC_BYTE = 8,  // 1 or more bytes, the first, "%03d"
};

// The value lengths a kind accepts, from shortest to longest.
struct length_range {
  std::uint8_t shortest;
  std::uint8_t longest;
};
constexpr length_range kind_lengths(item_kind kind) {
  switch (kind) {
    case KIND_HEX_LONG:
    case KIND_DEC_LONG:
    case KIND_TIME:
      return {WIDTH_LONG, WIDTH_LONG};
    case KIND_HEX_WORD:
    case KIND_DEC_WORD:
      return {WIDTH_WORD, WIDTH_WORD};
    case KIND_HEX_BYTE:
    case KIND_CHAR:
    case KIND_DEC_BYTE:
      return {WIDTH_BYTE, LONGEST_VALUE};
    case KIND_TEXT:
      return {0, LONGEST_VALUE};
  }
  return {0, 0};
}

// The values that go into one header, field by field the items of the same
// name (docs/library.md maps each to its id and catalogue name). Texts are
// zero-terminated bytes in no set encoding; a null reference means "not
// set". Times are seconds since 1970-01-01 00:00:00 UTC, 0 for none (shown
// as "uninitialized"). The record owns nothing: what it refers to is the
// caller's and must stay valid until write_header (or make_upload) returns.
struct header_info {
  std::uint32_t file_number = 0;      // the station's number for the file; 0 before it has one
  const char* file_name = nullptr;    // first 8 characters, space-filled; null: all spaces
  const char* file_ext = nullptr;     // first 3 characters, space-filled; null: all spaces
  std::uint32_t file_size = 0;        // bytes of the whole file; finishing fills it in
  std::uint32_t create_time = 0;      // when the upload was made
  std::uint32_t modify_time = 0;      // last modified; finishing sets it to now
  std::uint32_t upload_time = 0;      // set by the station that takes the upload; 0 before
  std::uint8_t file_type = 0;         // 0 text, 2 BBS export, 6 .exe, ..., 255 other
  std::uint16_t body_checksum = 0;    // finishing fills it in
  std::uint16_t header_checksum = 0;  // finishing fills it in
  std::uint16_t body_offset = 0;      // the header's length; finishing fills it in
  // Extended values: when any of these or any optional value is set, all
  // eight extended items are written, an unset text empty, an unset number 0.
  const char* source = nullptr;                // the sender's address, at most 255 bytes
  const char* destination = nullptr;           // the addressee, at most 255 bytes
  const std::uint32_t* expire_time = nullptr;  // when the station may delete it
  const std::uint8_t* priority = nullptr;      // 0 for none
  // Optional values: each item is written only when its value is set.
  std::uint8_t* compression_type = nullptr;  // 0 none, 1 pkarc, 2 pkzip, 255 other
  const char* bbs_message_type = nullptr;    // its first character (P, B, T, ...)
  const char* bid = nullptr;                 // the bulletin id, at most 255 bytes
  const char* title = nullptr;               // at most 255 bytes, as every text below
  const char* keywords = nullptr;
  const char* file_description = nullptr;         // what kind of file, for type 255
  const char* compression_description = nullptr;  // which compression, for type 255
  const char* user_filename = nullptr;            // the body's own file name
};

// ---- Record and writer ----

// Every number 0, every reference null.
UPWRAP_API void clear_header_info(header_info& info);

// 1 when source, destination, expire_time or priority is set, else 0.
UPWRAP_API int has_extended_values(const header_info& info);

// 1 when any of the eight optional values is set, else 0.
UPWRAP_API int has_optional_values(const header_info& info);

// Writes the magic, the items and the terminator at the stream's position and
// leaves the stream just behind the terminator, neither moved first nor
// flushed. -1 without a stream (nothing written); otherwise 0 when the
// terminator's last byte was written and -1 when that write failed. Earlier
// failed writes show only in the stream's error indicator.
UPWRAP_API int write_header(const header_info& info, std::FILE* stream);

// Helper: the item writers that write_header is made of, for programs that
// write items of their own. They write little-endian and look at no stream
// result.
// put_item_id writes any 16-bit value so, an id or a word's value.
UPWRAP_API void put_item_id(std::FILE* stream, std::uint16_t value);
UPWRAP_API void put_long(std::FILE* stream, const std::uint32_t& value);
UPWRAP_API void put_long_item(const std::uint32_t& value, std::uint16_t id, std::FILE* stream);
// Nothing is written when value is null.
UPWRAP_API void put_byte_item(const std::uint8_t* value, std::uint16_t id, std::FILE* stream);
// Nothing is written when text is null.
UPWRAP_API void put_text_item(const char* text, std::uint16_t id, std::FILE* stream);
// The id, the length (capped at 255) and that many characters.
UPWRAP_API void put_counted_text(const char* text, std::uint16_t id, std::FILE* stream);

// ---- Loading and item access ----

// A header read from a file: the magic, the items, the terminator and
// whatever body bytes the last read also brought in. The caller owns the
// block.
struct loaded_header {
  // The block, from the first magic byte on; null when no header could be
  // loaded. Bytes past bytes_read hold nothing defined.
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t bytes_read = 0;  // how many of the block's bytes are the file's
};

// How much of a body the library reads at a time, and the programs with it:
// enough that the system's calls cost little beside the bytes.
inline constexpr std::size_t BODY_BLOCK = std::size_t{128} * 1024;

// A header longer than this cannot state its own length.
inline constexpr std::size_t MAX_HEADER_LENGTH = 0xFFFF;

// Reads the header from the stream's position (callers stand at the start):
// 500 bytes first, then the file's start again in a block 256 bytes larger
// until the terminator lies among the bytes read. No header (wrong magic, the
// file or MAX_HEADER_LENGTH ends first, a read error, no memory): bytes is
// null and nothing stays allocated. header_length, when given and a header
// was loaded, receives the offset just past the terminator.
UPWRAP_API loaded_header load_header(std::FILE* stream, std::uint16_t* header_length);

// Why read_header found no header.
enum read_result {
  READ_DONE = 0,
  READ_NO_MAGIC = -1,       // the stream does not begin with 0xAA 0x55
  READ_NO_TERMINATOR = -2,  // the stream or MAX_HEADER_LENGTH ends first
  READ_FAILED = -3,         // a read error, or no memory
};

// Reads the header from the stream's position, each byte once and never
// moving back, so that a pipe serves as well as a file: exactly the magic,
// the items and the terminator, and no byte of the body. result says how it
// went; bytes is null unless it is READ_DONE, and then bytes_read is the
// header's length: only that much of the block (MAX_HEADER_LENGTH bytes
// long) holds the file's bytes.
UPWRAP_API loaded_header read_header(std::FILE* stream, read_result& result);

// The length byte of the first item with that id among the size bytes of a
// header in memory (header is its first magic byte), walking up to the first
// item whose id is 0 (so ITEM_END finds the terminator); null when none
// stands within size bytes. Nothing past size is read.
UPWRAP_API unsigned char* find_item(std::uint16_t id, unsigned char* header, std::size_t size);
UPWRAP_API const unsigned char* find_item(std::uint16_t id, const unsigned char* header,
                                          std::size_t size);

// Overwrite (set_item) or copy out (get_item, a helper: item_walk reads
// values too) the first length value bytes of the first item with that id,
// found as find_item finds it. 0 done, -1 no such item (or one whose value
// size cuts short), -2 its stored value is shorter than length; on failure
// nothing changes. The length byte and the other value bytes stay as they
// are.
UPWRAP_API int set_item(std::uint16_t id, unsigned char* header, std::size_t size,
                        std::uint8_t length, const unsigned char* value);
UPWRAP_API int get_item(std::uint16_t id, const unsigned char* header, std::size_t size,
                        std::uint8_t length, unsigned char* value);

// One item of a header in memory. It owns nothing: value points into the
// header's bytes and lives as long as they do.
struct item_view {
  std::size_t offset = 0;  // of its id, counted from the first magic byte
  std::uint16_t id = 0;
  std::uint8_t length = 0;               // of the value, in bytes
  const unsigned char* value = nullptr;  // length bytes; any pointer when length is 0
};

// A walk over the items of a header held in memory, from the first item on.
// Every step stays within the size bytes held and within MAX_HEADER_LENGTH.
// It owns nothing; the caller's bytes must outlive it.
struct item_walk {
  const unsigned char* header = nullptr;  // the first magic byte
  std::size_t size = 0;                   // how many bytes are held
  std::size_t next = 0;     // offset of the next item; the header's length once terminated
  bool terminated = false;  // the terminator was met
};

// A walk over size bytes that start with the magic; the magic itself is not
// looked at.
UPWRAP_API item_walk walk_items(const unsigned char* header, std::size_t size);
UPWRAP_API item_walk walk_items(const loaded_header& loaded);

// Moves to the next item: true with the item filled in, false at the end of
// the walk. The end is the terminator (three zero bytes; then terminated is
// set and next is the header's length), or the first item that the bytes
// held, or a header of MAX_HEADER_LENGTH, could not hold in full. An id of 0
// with a length is an item like any other.
UPWRAP_API bool next_item(item_walk& walk, item_view& item);

// The little-endian number that the first four (or fewer) value bytes make.
UPWRAP_API std::uint32_t item_number(const item_view& item);

// What an item's value is, as its kind reads it.
enum value_type {
  VALUE_NONE = 0,    // its kind does not accept its length: no value
  VALUE_NUMBER = 1,  // number: the stored unsigned value (a byte, a word or a long)
  VALUE_TIME = 2,    // number: seconds since 1970-01-01 00:00:00 UTC, 0 for none
  VALUE_TEXT = 3,    // bytes: the text as stored, every byte of it, in no set encoding;
                     // a character item (KIND_CHAR): its first byte, a text of one
  VALUE_BYTES = 4,   // bytes: the value of an id that the catalogue does not list
};

// An item's value, typed by the catalogue. It owns nothing: bytes points
// into the item's value and lives as long as it does.
struct typed_value {
  value_type type = VALUE_NONE;
  std::uint32_t number = 0;              // VALUE_NUMBER and VALUE_TIME; else 0
  const unsigned char* bytes = nullptr;  // VALUE_TEXT and VALUE_BYTES; else null
  std::size_t length = 0;                // how many bytes; 0 with no bytes
};

// The item's value as its kind gives it: numbers and times unsigned, as
// stored (KIND_HEX_BYTE and KIND_DEC_BYTE: the first byte), a character
// (KIND_CHAR) as a text of its first byte, texts and unknown ids as their
// bytes.
UPWRAP_API typed_value item_value(const item_view& item);

// Helper: 1 when the stream, from its start, begins with 0xAA 0x55, else 0.
// The stream is left just after the bytes read.
UPWRAP_API int is_header_file(std::FILE* stream);

// ---- Finishing ----

// sum plus every byte of bytes, each taken as 0 to 255, modulo 65536: how
// both checksums are made.
UPWRAP_API std::uint16_t add_to_checksum(std::uint16_t sum, const unsigned char* bytes,
                                         std::size_t count);

// The header checksum of the length bytes of a header in memory (from its
// first magic byte): their byte sum modulo 65536, magic and terminator
// included, with the two value bytes of the first header-checksum item taken
// as 0, so that a stored checksum does not count itself. The walk stays
// within length bytes.
UPWRAP_API std::uint16_t header_checksum(const unsigned char* header, std::size_t length);

// Fills in place, on a stream open for reading and writing: file size,
// last-modified time (now), body offset, body checksum and header checksum,
// then writes the header back over itself and flushes the stream. 0 when all
// five were updated and written back. -1 when no header could be loaded or
// an end item with a length stands ahead of its terminator,
// memory ran out, the file is too long to state its size, a move failed or
// the body could not be read to its end; a sum of -1 (missing item) and -2
// (item too short) otherwise: on these failures the file is left unchanged.
// -1 also when the write-back or its flush failed, which may have changed
// the header in part.
UPWRAP_API int finish_header(std::FILE* stream);

// The same, with now as the last-modified time.
UPWRAP_API int finish_header_at(std::FILE* stream, std::uint32_t now);

// The same for a body whose length and sum (add_to_checksum over its
// bytes) the caller made as it wrote them, so that the body is not read
// again: for a program that copies the body itself. RESULT_FAILED, the
// file unchanged, also where the stream is not the header's length and
// body_length long.
UPWRAP_API int finish_header_summed(std::FILE* stream, std::uint64_t body_length,
                                    std::uint16_t body_sum, std::uint32_t now);

// ---- Whole uploads in memory ----

// How long the upload of info and a body of body_size bytes is: the header
// write_header writes for info, and the body behind it.
UPWRAP_API std::size_t upload_length(const header_info& info, std::size_t body_size);

// Makes the whole upload file of info and the body_size bytes at body in
// out, which has room for room bytes: the header, the body, then what
// finish_header fills in (the file size, now as the last-modified time, the
// body offset and both checksums), the other values as info gives them. No
// stream, no file: it works wherever the library is built. RESULT_OK with
// upload_length(info, body_size) bytes written; RESULT_FAILED, nothing
// written, when room is shorter or the file would be longer than its
// 32-bit size can state.
UPWRAP_API int write_upload(const header_info& info, const unsigned char* body,
                            std::size_t body_size, std::uint32_t now, unsigned char* out,
                            std::size_t room);

// The same into a vector of its own length, with the clock's time (or now)
// as the last-modified time; empty where write_upload fails. Memory it
// cannot have throws std::bad_alloc, as the standard containers do.
UPWRAP_API std::vector<unsigned char> make_upload(const header_info& info,
                                                  const unsigned char* body, std::size_t body_size);
UPWRAP_API std::vector<unsigned char> make_upload_at(const header_info& info,
                                                     const unsigned char* body,
                                                     std::size_t body_size, std::uint32_t now);

// ---- Catalogue and display ----

// One entry of the catalogue: a known id, its name and its kind. The
// library hands entries out by pointer only and keeps them for the life of
// the program, so an entry may gain fields at its end within 1.x.
struct catalogue_entry {
  const char* name;
  std::uint16_t id;
  item_kind kind;
};

// The catalogue's entry for an id, or null when it does not list the id.
UPWRAP_API const catalogue_entry* catalogue_entry_for(std::uint16_t id);

// How many ids the catalogue lists, and its entry at each place from 0 to
// that number less one (null past it), in the catalogue's own order.
UPWRAP_API std::size_t catalogue_size();
UPWRAP_API const catalogue_entry* catalogue_entry_at(std::size_t index);

// The catalogue name of an id, or null when the catalogue does not list it.
UPWRAP_API const char* item_name(std::uint16_t id);

// The key of an id in kvt's JSON and in upwrap's answers file: its
// catalogue name with an underscore for each blank ("mbl_message_type"),
// or item_0xHHHH for an id the catalogue does not list ("item_0x1234").
UPWRAP_API std::string item_key(std::uint16_t id);

// Whether the catalogue does not list the id or its kind accepts a value of
// that length.
UPWRAP_API bool item_length_ok(std::uint16_t id, std::uint8_t length);

// The kind the catalogue gives an id; none when it does not list the id.
UPWRAP_API std::optional<item_kind> kind_of(std::uint16_t id);

// Helper: seconds since 1970-01-01 00:00:00 as a date and time of the proleptic
// Gregorian calendar in universal time, without the C library's time zone:
// how KIND_TIME values are shown.
struct utc_time {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 for Sunday
};
UPWRAP_API utc_time utc_time_of(std::uint32_t seconds);

// Room format_item needs: 255 characters and the terminating zero.
inline constexpr std::size_t FORMAT_ITEM_SIZE = 256;

// Renders one value as text by the kind of its id into output, which has
// room for FORMAT_ITEM_SIZE characters. An unlisted id gives a hex dump of
// at most 85 bytes; a length the kind does not accept, "data length error.".
// Reads no more than length value bytes.
UPWRAP_API void format_item(std::uint16_t id, std::uint8_t length, const unsigned char* value,
                            char* output);

// The same text as a string, for C++ callers.
UPWRAP_API std::string format_item(std::uint16_t id, std::uint8_t length,
                                   const unsigned char* value);

// Text as it may reach a terminal: each byte of a control as \xHH, that is
// every byte below 0x20 and 0x7F, the C1 controls in UTF-8 (C2 80 to C2 9F)
// and the bidirectional embeddings, overrides and isolates in UTF-8 (U+202A
// to U+202E, U+2066 to U+2069); everything else as it is, other UTF-8 text
// and other bytes 0x80 to 0xFF (text in an 8-bit code page) included. A
// header's texts are a stranger's: show them so.
UPWRAP_API std::string terminal_safe(std::string_view text);

// How many bytes at the text's start make one control that terminal_safe
// escapes: 1 for a C0 control or DEL, 2 for a C1 control in UTF-8, 3 for a
// bidirectional control in UTF-8; 0 for none. The one table of them, for
// programs that escape them otherwise (as JSON does, in \u form).
UPWRAP_API std::size_t terminal_control_length(std::string_view text);

}  // namespace upwrap
