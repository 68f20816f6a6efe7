// Checks an upload file as kvt does and prints its title: a program built
// on libupwrap.
#include <upwrap/check.h>

#include <cstdio>

int main(int argc, char** argv) {
  std::FILE* file = argc == 2 ? std::fopen(argv[1], "rb") : nullptr;
  if (!file) return 2;
  // true: keep a copy of every item, to read the title from.
  const upwrap::check_report report = upwrap::check_upload(file, true);
  std::fclose(file);
  // A title is a stranger's text: its controls are escaped before it is shown.
  if (const auto title = upwrap::first_value(report, upwrap::ITEM_TITLE))
    std::printf("%s\n",
                upwrap::terminal_safe({reinterpret_cast<const char*>(title->bytes), title->length})
                    .c_str());
  const int verdict = upwrap::verdict_of(report);
  std::printf("verdict %d, libupwrap %s\n", verdict, upwrap::version());
  return verdict;
}
