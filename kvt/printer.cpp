#include "printer.h"

#include <cerrno>
#include <cstdio>

namespace {

int refused = 0;

// Keeps the reason of a refusal before anything else can change errno.
void note_refusal() {
  if (refused == 0 && std::ferror(stdout)) refused = errno ? errno : EIO;
}

}  // namespace

void print_out(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note_refusal();
}

void flush_out() {
  errno = 0;
  if (std::fflush(stdout) != 0 && refused == 0) refused = errno ? errno : EIO;
}

void print_error(std::string_view text) {
  flush_out();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

int output_refused() {
  note_refusal();
  return refused;
}
