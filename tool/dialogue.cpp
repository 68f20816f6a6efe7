// The console dialogue: one answer line for each question, in a fixed order,
// so a prepared file of answers works as well as a person typing.
#include <cctype>
#include <cstring>
#include <new>

#include "upwrap.h"

using namespace upwrap;

namespace {

int next_char(answer_input& input) {
  if (input.stream) return std::getc(input.stream);
  return input.at < input.text.size() ? static_cast<unsigned char>(input.text[input.at++]) : EOF;
}

bool read_failed(const answer_input& input) {
  return input.stream && std::ferror(input.stream);
}

// read_answer's work, keeping at most longest characters (place has room
// for one more).
bool read_line(answer_input& input, char* place, std::size_t longest) {
  std::size_t n = 0;
  bool any = false;
  bool cut = false;  // a zero byte or the last character kept ends what is kept
  bool pending_cr = false;
  auto keep = [&](char c) {
    if (cut) return;
    if (c == '\0' || n == longest) {
      cut = true;
      return;
    }
    place[n++] = c;
  };
  for (;;) {
    const int c = next_char(input);
    if (c == EOF) {
      if (read_failed(input)) {
        place[n] = '\0';
        return false;
      }
      if (pending_cr) keep('\r');
      break;
    }
    any = true;
    if (c == '\n') break;  // a CR just before it belongs to the ending
    if (pending_cr) keep('\r');
    pending_cr = c == '\r';
    if (!pending_cr) keep(static_cast<char>(c));
  }
  place[n] = '\0';
  return any;
}

}  // namespace

bool read_answer(answer_input& input, char* place) {
  return read_line(input, place, 255);
}

bool read_answer(std::FILE* input, char* place) {
  answer_input from;
  from.stream = input;
  return read_answer(from, place);
}

answers_start read_first_answer(std::FILE* input, char* place) {
  answer_input from;
  from.stream = input;
  return read_first_answer(from, place);
}

answers_start read_first_answer(answer_input& input, char* place) {
  // Room for a byte-order mark before the 255 characters that are kept.
  char line[256 + 3];
  const bool any = read_line(input, line, 255 + 3);
  const auto byte = [&line](std::size_t i) { return static_cast<unsigned char>(line[i]); };
  const bool utf16 = (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF);
  if (utf16) return ANSWERS_UTF16;
  const std::size_t mark = byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF ? 3 : 0;
  std::strncpy(place, line + mark, 255);
  place[255] = '\0';
  return any ? ANSWERS_READ : ANSWERS_NONE;
}

std::optional<std::uint8_t> read_number(const char* answer) {
  const auto* p = reinterpret_cast<const unsigned char*>(answer);
  while (*p && std::isspace(*p))
    ++p;
  bool negative = false;
  if ((*p == '+' || *p == '-') && std::isdigit(p[1])) negative = *p++ == '-';
  if (!std::isdigit(*p)) return std::nullopt;
  // Only the low 8 bits are kept, so the number is taken modulo 256.
  unsigned value = 0;
  for (; std::isdigit(*p); ++p)
    value = (value * 10 + (*p - '0')) & 0xFF;
  if (negative) value = (256 - value) & 0xFF;
  return static_cast<std::uint8_t>(value);
}

namespace {

constexpr char FILE_TYPE_MENU[] =
    "File types:  0=text, 2=BBS export, 6=.exe, 7=.com, 8=NASA keps, 9=AMSAT keps\n"
    "             12=misc. binary.  255=other\n"
    "Select type: ";
constexpr char COMPRESSION_MENU[] =
    "Compression methods:          0=none, 1=pkarc, 2=pkzip, 255=other.\n"
    "How is input file compressed: ";

// Asks for the description of an "other" code; an empty answer sets none.
void ask_description(const char* prompt, std::unique_ptr<char[]>& copy, const char*& field,
                     dialogue_answers& answers, answer_input& input, bool silent) {
  report(silent, prompt);
  if (!read_answer(input, answers.line)) answers.line[0] = '\0';
  const std::size_t n = std::strlen(answers.line);
  if (n == 0) return;
  copy.reset(new (std::nothrow) char[n + 1]);
  if (!copy) {
    report_error(silent, "Memory allocation failure.");
    return;
  }
  std::memcpy(copy.get(), answers.line, n + 1);
  field = copy.get();
}

// A menu answer: the number's low 8 bits, or 0 when it holds none.
std::uint8_t ask_code(const char* menu, dialogue_answers& answers, answer_input& input,
                      bool silent) {
  report(silent, menu);
  if (!read_answer(input, answers.line)) return 0;
  return read_number(answers.line).value_or(0);
}

// A later answer into the line buffer; no line counts as an empty answer.
const char* ask_line(const char* prompt, dialogue_answers& answers, answer_input& input,
                     bool silent) {
  report(silent, prompt);
  if (!read_answer(input, answers.line)) answers.line[0] = '\0';
  return answers.line;
}

}  // namespace

bool enter_header_values(header_info& info, dialogue_answers& answers, answer_input& input,
                         bool silent, bool ask_bid, bool ask_bbs_message_type) {
  report(silent, "Source Address: ");
  const answers_start start = read_first_answer(input, answers.source);
  if (start == ANSWERS_UTF16) return false;
  if (start == ANSWERS_READ) info.source = answers.source;
  report(silent, "Destination Address: ");
  if (read_answer(input, answers.destination)) info.destination = answers.destination;
  report(silent, "Message Title: ");
  if (read_answer(input, answers.title)) info.title = answers.title;

  // An empty answer, or none, sets no value.
  report(silent, "Key words: ");
  if (read_answer(input, answers.keywords) && *answers.keywords) info.keywords = answers.keywords;
  if (ask_bid) {
    report(silent, "BID : ");
    if (read_answer(input, answers.bid) && *answers.bid) info.bid = answers.bid;
  }
  if (ask_bbs_message_type) {
    report(silent, "BBS message type: is an optional 1-character field.\n");
    if (*ask_line("Enter BBS message type character: ", answers, input, silent)) {
      answers.bbs_message_type = answers.line[0];
      info.bbs_message_type = &answers.bbs_message_type;
    }
  }

  info.file_type = ask_code(FILE_TYPE_MENU, answers, input, silent);
  if (info.file_type == 255)
    ask_description("Enter a brief description of this file type: ", answers.file_description,
                    info.file_description, answers, input, silent);

  *info.compression_type = ask_code(COMPRESSION_MENU, answers, input, silent);
  if (*info.compression_type == 255)
    ask_description(
        "Enter a brief description of this compression method: ", answers.compression_description,
        info.compression_description, answers, input, silent);
  return true;
}

bool enter_header_values(header_info& info, dialogue_answers& answers, std::FILE* input,
                         bool silent, bool ask_bid, bool ask_bbs_message_type) {
  answer_input from;
  from.stream = input;
  return enter_header_values(info, answers, from, silent, ask_bid, ask_bbs_message_type);
}
