// The answers by name: a file of "key = value" lines, turned into the
// dialogue's own answers, one a line in the order it asks for them, so that
// each value is judged exactly as the same answer typed at the dialogue.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <upwrap/check.h>
#include "platform.h"
#include "upwrap.h"

using namespace upwrap;

namespace {

// Each answer of the dialogue, in the order the dialogue asks, keyed by the
// item it fills (item_key: as kvt --json names it).
enum answer_key {
  KEY_SOURCE,
  KEY_DESTINATION,
  KEY_TITLE,
  KEY_KEYWORDS,
  KEY_BID,
  KEY_MBL_MESSAGE_TYPE,
  KEY_FILE_TYPE,
  KEY_BODY_DESCRIPTION,
  KEY_COMPRESSION_TYPE,
  KEY_COMPRESSION_INFO,
  KEY_COUNT,
};
constexpr std::array<std::uint16_t, KEY_COUNT> KEY_ITEMS = {
    ITEM_SOURCE,
    ITEM_DESTINATION,
    ITEM_TITLE,
    ITEM_KEYWORDS,
    ITEM_BID,
    ITEM_BBS_MESSAGE_TYPE,
    ITEM_FILE_TYPE,
    ITEM_FILE_DESCRIPTION,
    ITEM_COMPRESSION_TYPE,
    ITEM_COMPRESSION_DESCRIPTION,
};

// The answer a key names, in any case, or KEY_COUNT for none.
answer_key answer_named(std::string_view key) {
  const std::string wanted = ascii_lower(key);
  for (std::size_t k = 0; k < KEY_COUNT; ++k)
    if (item_key(KEY_ITEMS[k]) == wanted) return static_cast<answer_key>(k);
  return KEY_COUNT;
}

// Whether a value is a whole decimal number from 0 to 255, as a script
// means a code: "9", never "nine", "0x09", "-1", "300" or "9 # AMSAT".
bool is_code(std::string_view value) {
  if (value.empty() || value.size() > 3) return false;
  unsigned number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number <= 255;
}

std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  return without_trailing_blanks(text);
}

// The code the dialogue would take from this answer: what read_answer keeps
// of it (255 characters, up to a zero byte), read as a number.
std::uint8_t code_of(const std::string& value) {
  std::string kept = value.substr(0, std::min<std::size_t>(value.find('\0'), 255));
  return read_number(kept.c_str()).value_or(0);
}

using answer_values = std::array<std::optional<std::string>, KEY_COUNT>;

// One key = value line into values: empty when it serves, else why not
// (the line's place is put before it by the caller). A value loses the one
// blank after the "=" and its trailing blanks, which no editor shows.
std::string read_line_into(std::string_view line, answer_values& values, bool ask_bid,
                           bool ask_bbs_message_type) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return "no '=' in the line.";
  const std::string_view key = trimmed(line.substr(0, equals));
  std::string_view value = line.substr(equals + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  value = without_trailing_blanks(value);
  const answer_key known = answer_named(key);
  // Built by appends: MinGW's -O3 misreads a literal added to a string.
  std::string why;
  if (known == KEY_COUNT) {
    why = "unknown key \"";
    why += upwrap::terminal_safe(key);
    why += "\".";
    return why;
  }
  auto& slot = values[known];
  if (slot) {
    why = "\"";
    why += key;
    why += "\" is given twice.";
    return why;
  }
  // A script that gives these means them: they are not dropped unasked.
  const char* needs = known == KEY_BID && !ask_bid                             ? "/b"
                      : known == KEY_MBL_MESSAGE_TYPE && !ask_bbs_message_type ? "/y"
                                                                               : nullptr;
  if (needs) {
    why = "\"";
    why += key;
    why += "\" is given, but ";
    why += needs;
    why += " is not.";
    return why;
  }
  if ((known == KEY_FILE_TYPE || known == KEY_COMPRESSION_TYPE) && !is_code(value)) {
    why = "\"";
    why += key;
    why += "\" must be a whole number from 0 to 255, not \"";
    why += upwrap::terminal_safe(value);
    why += "\".";
    return why;
  }
  slot = std::string(value);
  return {};
}

// The answers in the dialogue's order. A missing key is an empty answer;
// the BID and the message type are asked only with /b and /y, and a
// description only after a 255.
std::string in_dialogue_order(const answer_values& values, bool ask_bid,
                              bool ask_bbs_message_type) {
  std::string stream;
  const auto answer = [&](answer_key k) {
    stream += values[k].value_or("");
    stream += '\n';
  };
  answer(KEY_SOURCE);
  answer(KEY_DESTINATION);
  answer(KEY_TITLE);
  answer(KEY_KEYWORDS);
  if (ask_bid) answer(KEY_BID);
  if (ask_bbs_message_type) answer(KEY_MBL_MESSAGE_TYPE);
  answer(KEY_FILE_TYPE);
  if (code_of(values[KEY_FILE_TYPE].value_or("")) == 255) answer(KEY_BODY_DESCRIPTION);
  answer(KEY_COMPRESSION_TYPE);
  if (code_of(values[KEY_COMPRESSION_TYPE].value_or("")) == 255) answer(KEY_COMPRESSION_INFO);
  return stream;
}

}  // namespace

answers_text answers_from_file(std::string_view content, const std::string& file_name, bool ask_bid,
                               bool ask_bbs_message_type) {
  answers_text result;
  if (content.size() >= 2 && ((content[0] == '\xFF' && content[1] == '\xFE') ||
                              (content[0] == '\xFE' && content[1] == '\xFF'))) {
    result.utf16 = true;
    return result;
  }
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  answer_values values;
  for (std::size_t line_number = 1; !content.empty(); ++line_number) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view bare = trimmed(line);
    if (bare.empty() || bare.front() == '#') continue;
    if (std::string why = read_line_into(line, values, ask_bid, ask_bbs_message_type);
        !why.empty()) {
      result.error =
          "Answers file <" + file_name + "> line " + std::to_string(line_number) + ": " + why;
      return result;
    }
  }
  // An upload without its addresses goes nowhere.
  for (const answer_key needed : {KEY_SOURCE, KEY_DESTINATION})
    if (!values[needed]) {
      result.error = "Answers file <" + file_name + "> has no " + item_key(KEY_ITEMS[needed]) + ".";
      return result;
    }
  result.stream = in_dialogue_order(values, ask_bid, ask_bbs_message_type);
  return result;
}
