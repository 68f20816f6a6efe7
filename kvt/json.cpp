#include "json.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// RapidJSON writes the JSON as a stream, value by value, with no tree to
// build and take down again.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <upwrap/upload_header.h>
#include "codes.h"
#include "shown.h"

using namespace upwrap;

namespace {

// RapidJSON's own allocator hands a failed allocation on as a null pointer,
// which its buffers then write through; this one throws, as new does, and
// leaves the buffer as it was.
// The member names are the ones RapidJSON calls.
// NOLINTBEGIN(readability-identifier-naming)
struct throwing_allocator {
  [[maybe_unused]] static constexpr bool kNeedFree = true;
  void* Malloc(std::size_t size) {
    if (size == 0) return nullptr;
    void* p = std::malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
  }
  void* Realloc(void* original, std::size_t, std::size_t size) {
    if (size == 0) {
      std::free(original);
      return nullptr;
    }
    void* p = std::realloc(original, size);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void Free(void* p) { std::free(p); }
};
// NOLINTEND(readability-identifier-naming)

using json_buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, throwing_allocator>;
using json_writer =
    rapidjson::Writer<json_buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, throwing_allocator>;

// Whether the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0, length = 0; i < bytes.size(); i += length)
    if ((length = utf8_length(bytes.substr(i))) == 0) return false;
  return true;
}

// Each byte as the Latin-1 code point of its value, in UTF-8, added to out.
void append_latin1_as_utf8(std::string_view bytes, std::string& out) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
}

void write_string(json_writer& w, std::string_view text) {
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// A text by the UTF-8-or-Latin-1 rule; true when it was UTF-8.
bool write_text(json_writer& w, std::string_view bytes, std::string& scratch) {
  if (is_utf8(bytes)) {
    write_string(w, bytes);
    return true;
  }
  scratch.clear();
  append_latin1_as_utf8(bytes, scratch);
  write_string(w, scratch);
  return false;
}

void write_hex(json_writer& w, const unsigned char* bytes, std::size_t count,
               std::string& scratch) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  scratch.resize(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    scratch[2 * i] = DIGITS[bytes[i] >> 4];
    scratch[2 * i + 1] = DIGITS[bytes[i] & 0xF];
  }
  write_string(w, scratch);
}

// The value as the library types it; null where the kind does not accept
// its length or the catalogue does not know the id. true when a text was
// made by the Latin-1 rule.
bool write_value(json_writer& w, const check_item& item, std::string& scratch) {
  const typed_value typed = item_value(item);
  switch (typed.type) {
    case VALUE_NUMBER:
      w.Uint64(typed.number);
      return false;
    case VALUE_TIME: {
      w.StartObject();
      w.Key("seconds");
      w.Uint64(typed.number);
      w.Key("utc");
      // 0 is a time never set, not 1970.
      if (typed.number) {
        const utc_time t = utc_time_of(static_cast<std::uint32_t>(typed.number));
        char text[32];
        const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ",
                                         t.year, t.month, t.day, t.hour, t.minute, t.second);
        write_string(w, std::string_view(text, static_cast<std::size_t>(length)));
      } else {
        w.Null();
      }
      w.EndObject();
      return false;
    }
    case VALUE_TEXT:
      return !write_text(
          w, std::string_view(reinterpret_cast<const char*>(typed.bytes), typed.length), scratch);
    case VALUE_NONE:
    case VALUE_BYTES:
      break;
  }
  w.Null();
  return false;
}

}  // namespace

std::string as_json_text(std::string_view bytes, bool& utf8) {
  utf8 = is_utf8(bytes);
  if (utf8) return std::string(bytes);
  std::string out;
  append_latin1_as_utf8(bytes, out);
  return out;
}

namespace {

// The code point of a control that JSON writers leave raw and a terminal
// obeys, when one begins at text[i]: the library's C1 and bidirectional
// controls, and U+2028 and U+2029, which end a line in JavaScript and in
// some editors; its length in bytes, or 0. (JSON writers escape the C0
// controls themselves; DEL is left as it is.)
std::size_t raw_control_at(std::string_view text, std::size_t i, unsigned& code) {
  const std::string_view at = text.substr(i);
  const auto byte = [&at](std::size_t k) { return static_cast<unsigned char>(at[k]); };
  std::size_t length = terminal_control_length(at);
  if (length < 2)
    length =
        at.size() >= 3 && byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)
            ? 3
            : 0;
  if (length == 2) code = byte(1);
  if (length == 3) code = 0x2000 | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
  return length;
}

void append_escape(unsigned code, std::string& out) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
  out += escaped;
}

// Whether a byte may begin something that the passes below change.
bool may_change(unsigned char c, bool escapes) {
  return c == 0xC2 || c == 0xE2 || (escapes && c == '\\');
}

// Whether any of eight bytes has its high bit set or is a backslash: else
// none of them may change, and the scan passes over all eight at once.
bool word_may_change(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  const std::uint64_t backslashes = word ^ (ONES * '\\');
  return ((word | ((backslashes - ONES) & ~backslashes)) & HIGHS) != 0;
}

// The JSON text with those controls escaped and, where escapes is set, the
// digits of each \u escape in lower case: RapidJSON writes a control's
// escape as \u001B, and kvt's JSON writes every escape as \u001b, one
// form for scripts that compare lines. Outside strings a JSON text is
// ASCII and inside them every backslash starts an escape, so a backslash
// and what follows it are taken together. Unchanged runs are copied whole.
void append_finished(std::string_view text, bool escapes, std::string& out) {
  out.reserve(out.size() + text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (i + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (word_may_change(word)) break;
      i += 8;
    }
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (!may_change(c, escapes)) continue;
    out.append(text, run, i - run);
    unsigned code = 0;
    if (c == '\\') {
      const std::size_t end =
          std::min(text.size(), i + (i + 1 < text.size() && text[i + 1] == 'u' ? 6 : 2));
      for (; i < end; ++i) {
        const char d = text[i];
        out.push_back(d >= 'A' && d <= 'F' ? static_cast<char>(d - 'A' + 'a') : d);
      }
      --i;
    } else if (const std::size_t length = raw_control_at(text, i, code)) {
      append_escape(code, out);
      i += length - 1;
    } else {
      out.push_back(text[i]);
    }
    run = i + 1;
  }
  out.append(text, run, std::string_view::npos);
}

}  // namespace

std::string with_controls_escaped(std::string_view text) {
  std::string out;
  append_finished(text, false, out);
  return out;
}

namespace {

// The key of each catalogued id, made once; an unknown id's is made in
// unknown each time.
std::string_view key_of(std::uint16_t id, std::string& unknown) {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> made(catalogue_size());
    for (std::size_t i = 0; i < made.size(); ++i)
      made[i] = item_key(catalogue_entry_at(i)->id);
    return made;
  }();
  if (const catalogue_entry* entry = catalogue_entry_for(id))
    return keys[static_cast<std::size_t>(entry - catalogue_entry_at(0))];
  unknown = item_key(id);
  return unknown;
}

void write_faults(json_writer& w, const check_report& report, std::string& scratch) {
  w.Key("faults");
  w.StartArray();
  for (const check_fault& f : report.faults) {
    w.StartObject();
    w.Key("code");
    w.Int(f.code);
    w.Key("text");
    write_text(w, f.text, scratch);
    w.Key("offsets");
    w.StartArray();
    for (const std::size_t offset : f.offsets)
      w.Uint64(offset);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
}

void write_values(json_writer& w, const check_report& report, std::string& scratch) {
  // The first item of each id, in file order.
  w.Key("values");
  w.StartObject();
  std::bitset<std::size_t{1} << 16> seen;
  for (const check_item& item : report.items) {
    if (seen[item.id]) continue;
    seen[item.id] = true;
    std::string unknown;
    write_string(w, key_of(item.id, unknown));
    write_value(w, item, scratch);
  }
  w.EndObject();
}

void write_items(json_writer& w, const check_report& report, std::string& scratch) {
  w.Key("items");
  w.StartArray();
  for (const check_item& item : report.items) {
    w.StartObject();
    w.Key("id");
    w.Uint(item.id);
    w.Key("name");
    if (const char* item_label = item_name(item.id))
      w.String(item_label);
    else
      w.Null();
    w.Key("key");
    std::string unknown;
    write_string(w, key_of(item.id, unknown));
    w.Key("offset");
    w.Uint64(item.offset);
    w.Key("length");
    w.Uint64(item.value.size());
    w.Key("value");
    const bool latin1 = write_value(w, item, scratch);
    w.Key("hex");
    write_hex(w, item.value.data(), item.value.size(), scratch);
    if (latin1) {
      w.Key("latin1");
      w.Bool(true);
    }
    w.EndObject();
  }
  w.EndArray();
}

// The name as a file record gives it: "file", and "file_hex" when its bytes
// are not UTF-8.
void write_file_name(json_writer& w, std::string_view name, std::string& scratch) {
  w.Key("file");
  if (!write_text(w, name, scratch)) {
    w.Key("file_hex");
    write_hex(w, reinterpret_cast<const unsigned char*>(name.data()), name.size(), scratch);
  }
}

std::string finished_line(const json_buffer& buffer) {
  std::string line;
  append_finished(std::string_view(buffer.GetString(), buffer.GetSize()), true, line);
  return line;
}

void write_extraction(json_writer& w, const extraction_outcome& extraction, std::string& scratch) {
  w.Key("extraction");
  if (extraction.tried) {
    w.StartObject();
    w.Key("done");
    w.Bool(extraction.done);
    w.Key("already_written");
    w.Bool(extraction.already);
    w.Key("target");
    write_text(w, extraction.target, scratch);
    w.Key("failure");
    // A JSON string carries every byte, so the failure text is escaped only
    // for its controls, not for the lone bytes a terminal line escapes.
    write_text(w, terminal_safe(extraction.failure), scratch);
    w.EndObject();
  } else {
    w.Null();
  }
}

}  // namespace

void append_json_line(std::string& out, std::string_view name, const check_report& report, int code,
                      const extraction_outcome& extraction) {
  json_buffer buffer;
  json_writer w(buffer);
  std::string scratch;
  w.StartObject();
  // First, so that a receiver that waits for the rest of a file sees it at
  // once; absent for a file that is whole.
  if (report.truncated) {
    w.Key("truncated");
    w.Bool(true);
  }
  write_file_name(w, name, scratch);
  w.Key("verdict");
  w.String(is_accepted(code) ? "accepted" : "rejected");
  w.Key("accepted");
  w.Bool(is_accepted(code));
  w.Key("code");
  w.Int(code);
  write_faults(w, report, scratch);
  w.Key("body");
  w.StartObject();
  w.Key("length");
  w.Uint64(report.body_length);
  w.Key("sum");
  w.Uint(report.body_sum);
  w.EndObject();
  write_values(w, report, scratch);
  write_items(w, report, scratch);
  write_extraction(w, extraction, scratch);
  w.EndObject();
  out += finished_line(buffer);
}

std::string json_line(std::string_view name, const check_report& report, int code,
                      const extraction_outcome& extraction) {
  std::string line;
  append_json_line(line, name, report, code, extraction);
  return line;
}

std::string json_passed_over_line(std::string_view key, std::string_view name,
                                  std::string_view reason) {
  json_buffer buffer;
  json_writer w(buffer);
  std::string scratch;
  w.StartObject();
  w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
  w.StartObject();
  write_file_name(w, name, scratch);
  w.Key("reason");
  write_text(w, terminal_safe(reason), scratch);
  w.EndObject();
  w.EndObject();
  return finished_line(buffer);
}

std::string json_count_line(const verdict_count& count) {
  json_buffer buffer;
  json_writer w(buffer);
  w.StartObject();
  w.Key("count");
  w.StartObject();
  const std::pair<const char*, std::size_t> fields[] = {
      {"checked", count.checked()}, {"accepted", count.accepted},
      {"rejected", count.rejected}, {"not_extracted", count.not_extracted},
      {"skipped", count.skipped},
  };
  for (const auto& [key, n] : fields) {
    w.Key(key);
    w.Uint64(n);
  }
  w.Key("code");
  w.Int(count.worst);
  w.EndObject();
  w.EndObject();
  return finished_line(buffer);
}

std::string json_string(std::string_view bytes) {
  json_buffer buffer;
  json_writer w(buffer);
  std::string scratch;
  write_text(w, bytes, scratch);
  return finished_line(buffer);
}
