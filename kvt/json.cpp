#include "json.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include <upwrap/upload_header.h>

using namespace upwrap;

// Fields in the order they are written, for people reading a line too.
using json = nlohmann::ordered_json;

namespace {

std::string hex_of(const std::vector<unsigned char>& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0xF]);
  }
  return out;
}

// Seconds since 1970 as an ISO 8601 UTC time.
std::string iso_8601(std::uint32_t seconds) {
  const utc_time t = utc_time_of(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// The value as the library types it; null where the kind does not accept
// its length or the catalogue does not know the id.
json json_value(const kvt_item& item) {
  const typed_value typed = item_value(item);
  switch (typed.type) {
    case VALUE_NUMBER:
      return typed.number;
    case VALUE_TIME:
      // 0 is a time never set, not 1970.
      return json{{"seconds", typed.number},
                  {"utc", typed.number ? json(iso_8601(typed.number)) : json(nullptr)}};
    case VALUE_TEXT: {
      bool utf8 = false;
      return as_json_text(
          std::string_view(reinterpret_cast<const char*>(typed.bytes), typed.length), utf8);
    }
    case VALUE_NONE:
    case VALUE_BYTES:
      break;
  }
  return nullptr;
}

// Whether the item's value is a text that the Latin-1 rule made.
bool latin1_text(const kvt_item& item) {
  const typed_value typed = item_value(item);
  if (typed.type != VALUE_TEXT) return false;
  bool utf8 = false;
  as_json_text(std::string_view(reinterpret_cast<const char*>(typed.bytes), typed.length), utf8);
  return !utf8;
}

json text_field(std::string_view bytes) {
  bool utf8 = false;
  return as_json_text(bytes, utf8);
}

}  // namespace

std::string as_json_text(std::string_view bytes, bool& utf8) {
  std::size_t i = 0;
  utf8 = true;
  while (i < bytes.size() && utf8) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = b < 0x80         ? 1
                               : (b >> 5) == 6  ? 2
                               : (b >> 4) == 14 ? 3
                               : (b >> 3) == 30 ? 4
                                                : 0;
    if (length == 0 || i + length > bytes.size()) {
      utf8 = false;
      break;
    }
    std::uint32_t code = length == 1 ? b : b & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c >> 6) != 2) utf8 = false;
      code = (code << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are no UTF-8.
    static constexpr std::uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < LEAST[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) utf8 = false;
    i += length;
  }
  if (utf8) return std::string(bytes);
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string with_controls_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto byte = [&text](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned code = 0;
    std::size_t length = 0;
    if (byte(i) == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
      code = byte(i + 1);
      length = 2;
    } else if (byte(i) == 0xE2 &&
               ((byte(i + 1) == 0x80 && byte(i + 2) >= 0xA8 && byte(i + 2) <= 0xAE) ||
                (byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 && byte(i + 2) <= 0xA9))) {
      code = 0x2000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
      length = 3;
    }
    if (length == 0) {
      out.push_back(text[i]);
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
    i += length - 1;
  }
  return out;
}

std::string json_key(std::uint16_t id) {
  const char* name = item_name(id);
  if (!name) {
    char key[16];
    std::snprintf(key, sizeof key, "item_0x%04x", static_cast<unsigned>(id));
    return key;
  }
  std::string key = name;
  for (char& c : key)
    if (c == ' ') c = '_';
  return key;
}

std::string json_line(std::string_view name, const kvt_report& report, int code,
                      const json_extraction& extraction) {
  json object;
  bool name_utf8 = false;
  object["file"] = as_json_text(name, name_utf8);
  if (!name_utf8) object["file_hex"] = hex_of(std::vector<unsigned char>(name.begin(), name.end()));
  object["verdict"] = is_accepted(code) ? "accepted" : "rejected";
  object["accepted"] = is_accepted(code);
  object["code"] = code;
  json faults = json::array();
  for (const kvt_fault& f : report.faults)
    faults.push_back({{"code", f.code}, {"text", text_field(f.text)}, {"offsets", f.offsets}});
  object["faults"] = faults;
  object["body"] = {{"length", report.body_length}, {"sum", report.body_sum}};
  json values = json::object();
  json items = json::array();
  for (const kvt_item& item : report.items) {
    const char* item_label = item_name(item.id);
    const std::string key = json_key(item.id);
    json value = json_value(item);
    if (!values.contains(key)) values[key] = value;
    json entry = {{"id", item.id},
                  {"name", item_label ? json(item_label) : json(nullptr)},
                  {"key", key},
                  {"offset", item.offset},
                  {"length", item.value.size()},
                  {"value", std::move(value)},
                  {"hex", hex_of(item.value)}};
    if (latin1_text(item)) entry["latin1"] = true;
    items.push_back(std::move(entry));
  }
  object["values"] = values;
  object["items"] = items;
  object["extraction"] = nullptr;
  if (extraction.tried)
    object["extraction"] = {{"done", extraction.done},
                            {"target", text_field(extraction.target)},
                            {"failure", text_field(extraction.failure)}};
  // Outside its strings a JSON text is ASCII, so only strings are touched.
  return with_controls_escaped(object.dump());
}
