// The console dialogue: one answer line for each question, in a fixed order,
// so a prepared file of answers works as well as a person typing.
#include <cctype>
#include <cstring>
#include <new>

#include "upwrap.h"

bool read_answer(std::FILE* input, char* place) {
  std::size_t n = 0;
  bool any = false;
  bool cut = false;  // a zero byte or the 255th character ends what is kept
  bool pending_cr = false;
  auto keep = [&](char c) {
    if (cut) return;
    if (c == '\0' || n == 255) {
      cut = true;
      return;
    }
    place[n++] = c;
  };
  for (;;) {
    const int c = std::getc(input);
    if (c == EOF) {
      if (std::ferror(input)) {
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
                     dialogue_answers& answers, std::FILE* input, bool silent) {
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
std::uint8_t ask_code(const char* menu, dialogue_answers& answers, std::FILE* input, bool silent) {
  report(silent, menu);
  if (!read_answer(input, answers.line)) return 0;
  return read_number(answers.line).value_or(0);
}

// A later answer into the line buffer; no line counts as an empty answer.
const char* ask_line(const char* prompt, dialogue_answers& answers, std::FILE* input, bool silent) {
  report(silent, prompt);
  if (!read_answer(input, answers.line)) answers.line[0] = '\0';
  return answers.line;
}

}  // namespace

void enter_header_values(header_info& info, dialogue_answers& answers, std::FILE* input,
                         bool silent, bool ask_bid, bool ask_bbs_message_type) {
  report(silent, "Source Address: ");
  if (read_answer(input, answers.source)) info.source = answers.source;
  report(silent, "Destination Address: ");
  if (read_answer(input, answers.destination)) info.destination = answers.destination;
  report(silent, "Message Title: ");
  if (read_answer(input, answers.title)) info.title = answers.title;

  if (*ask_line("Key words: ", answers, input, silent)) {
    std::memcpy(answers.keywords, answers.line, sizeof answers.keywords);
    info.keywords = answers.keywords;
  }
  if (ask_bid && *ask_line("BID : ", answers, input, silent)) {
    std::memcpy(answers.bid, answers.line, sizeof answers.bid);
    info.bid = answers.bid;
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
}
