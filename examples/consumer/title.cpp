// Checks an upload file as kvt does and prints its title: a program built
// on libupwrap.
#include <upwrap/check.h>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  std::FILE* file = argc == 2 ? std::fopen(argv[1], "rb") : nullptr;
  if (!file) return 2;
  // true: keep a copy of every item, to read the title from.
  const upwrap::kvt_report report = upwrap::check_upload(file, true);
  std::fclose(file);
  for (const upwrap::kvt_item& item : report.items) {
    const upwrap::typed_value title = upwrap::item_value(item);
    // A title is a stranger's text: its controls are escaped before it is shown.
    if (item.id == upwrap::ITEM_TITLE && title.type == upwrap::VALUE_TEXT)
      std::printf("%s\n",
                  upwrap::terminal_safe({reinterpret_cast<const char*>(title.bytes), title.length})
                      .c_str());
  }
  const int verdict = upwrap::verdict_of(report);
  std::printf("verdict %d, libupwrap %s\n", verdict, upwrap::upwrap_version());
  return verdict;
}
