// The catalogue of known items, and their values shown as text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <array>

#include <upwrap/upload_header.h>
#include "catalogue_index.h"
#include "layout.h"

namespace upwrap {

namespace {

// Each row gives an id its name and its kind, which sets the accepted lengths and the way the
// value is printed. catalogue_index and catalogue_entry_at count by the order of the rows.
// item_key is made from the name, so renaming a row changes the key that callers see. Were an id
// listed twice, INDEX_OF_ID would keep the later row.
constexpr catalogue_entry CATALOGUE[] = {
    {"file number", ITEM_FILE_NUMBER, KIND_HEX_LONG},
    {"file name", ITEM_FILE_NAME, KIND_TEXT},
    {"file extension", ITEM_FILE_EXT, KIND_TEXT},
    {"file size", ITEM_FILE_SIZE, KIND_DEC_LONG},
    {"create date", ITEM_CREATE_TIME, KIND_TIME},
    {"last modified", ITEM_LAST_MODIFIED, KIND_TIME},
    {"seu flag", ITEM_SEU_FLAG, KIND_HEX_BYTE},
    {"file type", ITEM_FILE_TYPE, KIND_HEX_BYTE},
    {"body checksum", ITEM_BODY_CHECKSUM, KIND_HEX_WORD},
    {"header checksum", ITEM_HEADER_CHECKSUM, KIND_HEX_WORD},
    {"body offset", ITEM_BODY_OFFSET, KIND_DEC_WORD},
    {"download count", ITEM_DOWNLOAD_COUNT, KIND_DEC_BYTE},
    {"source", ITEM_SOURCE, KIND_TEXT},
    {"ax25 uploader", ITEM_AX25_UPLOADER, KIND_TEXT},
    {"upload time", ITEM_UPLOAD_TIME, KIND_TIME},
    {"destination", ITEM_DESTINATION, KIND_TEXT},
    {"ax25 downloader", ITEM_AX25_DOWNLOADER, KIND_TEXT},
    {"download time", ITEM_DOWNLOAD_TIME, KIND_TIME},
    {"expiry time", ITEM_EXPIRE_TIME, KIND_TIME},
    {"priority", ITEM_PRIORITY, KIND_DEC_BYTE},
    {"compression type", ITEM_COMPRESSION_TYPE, KIND_HEX_BYTE},
    {"mbl message type", ITEM_BBS_MESSAGE_TYPE, KIND_CHAR},
    {"bid", ITEM_BID, KIND_TEXT},
    {"title", ITEM_TITLE, KIND_TEXT},
    {"keywords", ITEM_KEYWORDS, KIND_TEXT},
    {"body description", ITEM_FILE_DESCRIPTION, KIND_TEXT},
    {"compression info", ITEM_COMPRESSION_DESCRIPTION, KIND_TEXT},
    {"user filename", ITEM_USER_FILENAME, KIND_TEXT},
    {"end", ITEM_END, KIND_HEX_BYTE},
};

bool length_fits(item_kind kind, std::uint8_t length) {
  const length_range accepted = kind_lengths(kind);
  return length >= accepted.shortest && length <= accepted.longest;
}

// Www Mmm DD hh:mm:ss YYYY, without the C library's blank-padded day.
void format_calendar(std::uint32_t seconds, char* output) {
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const utc_time t = utc_time_of(seconds);
  std::snprintf(output, FORMAT_ITEM_SIZE, "%s %s %02d %02d:%02d:%02d %04d", DAYS[t.weekday],
                MONTHS[t.month - 1], t.day, t.hour, t.minute, t.second, t.year);
}

}  // namespace

// Years are counted from 1 March, so that a leap day falls at a year's end and one formula gives
// the start of each month. For 951782400 seconds, days is 11016, z 730484, era 4 and doe 146096,
// the last day of its era; yoe is then 399, doy 365 and mp 11, which gives 29 February 2000, a
// Tuesday.
utc_time utc_time_of(std::uint32_t seconds) {
  const std::uint32_t days = seconds / 86400;
  const std::uint32_t in_day = seconds % 86400;
  // Days to a civil date, counted in 400-year eras from 0000-03-01.
  const std::int64_t z = static_cast<std::int64_t>(days) + 719468;
  // An era of 400 years has 146097 days. z cannot be negative, as seconds is unsigned, so plain
  // division rounds down as needed.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days off before dividing by 365: one for each 1460 days, given back for each
  // 36524. The last term matters only on an era's last day: without it, doe 146096 would give
  // 146000 / 365 = 400, one past the last year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on hold 153 days (31, 30, 31, 30, 31); mp is 0 for March and 11 for
  // February.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  utc_time t;
  // January and February belong to the March year before, hence the added 1.
  t.year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  t.month = static_cast<int>(month);
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.hour = static_cast<int>(in_day / 3600);
  t.minute = static_cast<int>(in_day / 60 % 60);
  t.second = static_cast<int>(in_day % 60);
  t.weekday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
  return t;
}

namespace {

// Every catalogued id is below this; the table below has a place for each.
constexpr std::size_t IDS_INDEXED = 256;
// CATALOGUE_ROOM marks an id without a row, so no row's index may reach it.
static_assert(std::size(CATALOGUE) < CATALOGUE_ROOM);

constexpr std::array<std::uint8_t, IDS_INDEXED> INDEX_OF_ID = [] {
  std::array<std::uint8_t, IDS_INDEXED> index{};
  // Places start at the marker, since 0 is itself the index of a row, file number.
  for (std::uint8_t& place : index)
    place = CATALOGUE_ROOM;
  for (std::size_t i = 0; i < std::size(CATALOGUE); ++i) {
    // A catalogued id past the table would not compile: the index would be
    // out of bounds in a constant expression.
    index.at(CATALOGUE[i].id) = static_cast<std::uint8_t>(i);
  }
  return index;
}();

}  // namespace

std::size_t catalogue_index(std::uint16_t id) {
  return id < IDS_INDEXED ? INDEX_OF_ID[id] : CATALOGUE_ROOM;
}

const catalogue_entry* catalogue_entry_for(std::uint16_t id) {
  const std::size_t index = catalogue_index(id);
  return index < CATALOGUE_ROOM ? &CATALOGUE[index] : nullptr;
}

std::size_t catalogue_size() {
  return std::size(CATALOGUE);
}

const catalogue_entry* catalogue_entry_at(std::size_t index) {
  return index < std::size(CATALOGUE) ? &CATALOGUE[index] : nullptr;
}

// Where format_item makes text, this hands the value on by type, pointing at the item's own bytes
// instead of copying them. An uncatalogued id gives its raw bytes, and a length that the kind does
// not accept gives a default typed_value.
typed_value item_value(const item_view& item) {
  typed_value typed;
  const catalogue_entry* entry = catalogue_entry_for(item.id);
  if (!entry) return {VALUE_BYTES, 0, item.value, item.length};
  if (!length_fits(entry->kind, item.length)) return typed;
  switch (entry->kind) {
    case KIND_TEXT:
      // The whole length is kept, with any NUL in it, while format_item stops at the first.
      return {VALUE_TEXT, 0, item.value, item.length};
    case KIND_TIME:
      return {VALUE_TIME, item_number(item), nullptr, 0};
    case KIND_CHAR:
      return {VALUE_TEXT, 0, item.value, 1};
    case KIND_HEX_BYTE:
    case KIND_DEC_BYTE:
      return {VALUE_NUMBER, item.value[0], nullptr, 0};
    case KIND_HEX_LONG:
    case KIND_DEC_LONG:
    case KIND_HEX_WORD:
    case KIND_DEC_WORD:
      return {VALUE_NUMBER, item_number(item), nullptr, 0};
  }
  return typed;
}

std::optional<item_kind> kind_of(std::uint16_t id) {
  const catalogue_entry* row = catalogue_entry_for(id);
  if (!row) return std::nullopt;
  return row->kind;
}

// An id outside the catalogue has no kind to set a length, so any length passes.
bool item_length_ok(std::uint16_t id, std::uint8_t length) {
  const catalogue_entry* row = catalogue_entry_for(id);
  return !row || length_fits(row->kind, length);
}

const char* item_name(std::uint16_t id) {
  const catalogue_entry* row = catalogue_entry_for(id);
  return row ? row->name : nullptr;
}

// output must have room for FORMAT_ITEM_SIZE characters. It starts as an empty text, which is what
// stays for an unknown id without bytes.
void format_item(std::uint16_t id, std::uint8_t length, const unsigned char* value, char* output) {
  output[0] = '\0';
  const catalogue_entry* row = catalogue_entry_for(id);
  if (!row) {
    // Each byte takes three characters, so 85 of them fill 255 and the NUL makes 256; later bytes
    // are dropped. The next byte's digits overwrite each NUL but the last, and a blank stays at
    // the end.
    const std::size_t n = length < 85 ? length : 85;
    for (std::size_t i = 0; i < n; ++i)
      std::snprintf(output + 3 * i, 4, "%02x ", value[i]);
    return;
  }
  if (!length_fits(row->kind, length)) {
    std::snprintf(output, FORMAT_ITEM_SIZE, "data length error.");
    return;
  }
  switch (row->kind) {
    case KIND_HEX_LONG:
      std::snprintf(output, FORMAT_ITEM_SIZE, "0x%lx",
                    static_cast<unsigned long>(layout::get_le32(value)));
      break;
    case KIND_TEXT: {
      // An empty value may come without any bytes behind it.
      if (length == 0) break;
      // Copies up to the first NUL, or the whole length where there is none. Controls go over as
      // they are, so a terminal needs the result passed through terminal_safe.
      const void* zero = std::memchr(value, 0, length);
      const std::size_t n =
          zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - value) : length;
      std::memcpy(output, value, n);
      output[n] = '\0';
      break;
    }
    case KIND_DEC_LONG:
      // Read as signed through int32_t, so that 0xFFFFFFFF prints as -1 also where long has 64
      // bits.
      std::snprintf(output, FORMAT_ITEM_SIZE, "%ld",
                    static_cast<long>(static_cast<std::int32_t>(layout::get_le32(value))));
      break;
    case KIND_TIME: {
      // 0 counts as a time never set, so the first second of 1970 is not printed as a date.
      const std::uint32_t t = layout::get_le32(value);
      if (t == 0)
        std::snprintf(output, FORMAT_ITEM_SIZE, "uninitialized");
      else
        format_calendar(t, output);
      break;
    }
    case KIND_HEX_BYTE:
      std::snprintf(output, FORMAT_ITEM_SIZE, "0x%02x", value[0]);
      break;
    case KIND_HEX_WORD:
      std::snprintf(output, FORMAT_ITEM_SIZE, "0x%x", layout::get_le16(value));
      break;
    case KIND_DEC_WORD:
      std::snprintf(output, FORMAT_ITEM_SIZE, "%d",
                    static_cast<int>(static_cast<std::int16_t>(layout::get_le16(value))));
      break;
    case KIND_CHAR:
      output[0] = static_cast<char>(value[0]);
      output[1] = '\0';
      break;
    case KIND_DEC_BYTE:
      std::snprintf(output, FORMAT_ITEM_SIZE, "%03d", value[0]);
      break;
  }
}

// The name "file number" becomes file_number, and an unknown id 0x1234 becomes item_0x1234, so an
// item has a key even without a name.
std::string item_key(std::uint16_t id) {
  const catalogue_entry* row = catalogue_entry_for(id);
  if (!row) {
    char unknown[16];
    std::snprintf(unknown, sizeof unknown, "item_0x%04x", static_cast<unsigned>(id));
    return unknown;
  }
  std::string key = row->name;
  std::replace(key.begin(), key.end(), ' ', '_');
  return key;
}

std::string format_item(std::uint16_t id, std::uint8_t length, const unsigned char* value) {
  char text[FORMAT_ITEM_SIZE];
  format_item(id, length, value, text);
  return text;
}

namespace {

// The controls a terminal obeys or that make text read otherwise than its
// bytes: a C0 control or DEL, a C1 control in UTF-8 (U+0080 to U+009F), or a
// bidirectional embedding, override (U+202A to U+202E) or isolate (U+2066 to
// U+2069). Here, where terminal_safe's loop can have it inline.
std::size_t control_length(std::string_view text) {
  // Each size test stands before the bytes it allows to be read. E2 80 AE, which is U+202E, gives
  // 3; a lone 0x9B gives 0, as only its UTF-8 form C2 9B counts here.
  if (text.empty()) return 0;
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(0) < 0x20 || byte(0) == 0x7F) return 1;
  if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;
  if (text.size() >= 3 && byte(0) == 0xE2 &&
      ((byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) ||
       (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9)))
    return 3;
  return 0;
}

}  // namespace

std::size_t terminal_control_length(std::string_view text) {
  return control_length(text);
}

// A line end becomes \x0a, while a backslash already in the text stays as it is, so the two can
// read alike; a caller that must tell them apart has to escape backslashes itself.
std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // A run of printable ASCII holds no control: it goes over whole.
    std::size_t plain = 0;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
           static_cast<unsigned char>(text[plain]) < 0x7F)
      ++plain;
    out.append(text.data(), plain);
    text.remove_prefix(plain);
    if (text.empty()) break;
    const std::size_t control = control_length(text);
    if (control == 0) {
      // A byte from 0x80 that starts no control goes over alone, and the rest of its character
      // follows in the next passes. Continuation bytes are 0x80 to 0xBF, so none of them can be
      // taken for the start of a control.
      out.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    for (std::size_t i = 0; i < control; ++i) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += escaped;
    }
    text.remove_prefix(control);
  }
  return out;
}

const char* version() {
  return UPWRAP_VERSION_STRING;
}

}  // namespace upwrap
