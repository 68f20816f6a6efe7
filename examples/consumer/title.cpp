// Checks an upload file as kvt does and prints its title: a program built
// on libupwrap.
#include <upwrap/check.h>

#include <cstdio>

int main(int argc, char** argv) {
  std::FILE* file = argc == 2 ? std::fopen(argv[1], "rb") : nullptr;
  if (!file) return 2;
  const upwrap::kvt_report report = upwrap::check_upload(file, true);
  std::fclose(file);
  for (const std::string& line : report.listing)
    if (line.rfind("title: ", 0) == 0) std::printf("%s\n", line.c_str() + 7);
  std::printf("verdict %d, libupwrap %s\n", upwrap::verdict_of(report), upwrap::upwrap_version());
  return upwrap::verdict_of(report);
}
