// A validator for the tests: writes its arguments, argv[0] included, one a
// line to validator-args, then ends as the file validator-exit says: a
// number is its exit code, "kill" ends it by SIGKILL (on Windows, as an
// access violation would). No file: exit 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

int main(int argc, char** argv) {
  if (std::FILE* f = std::fopen("validator-args", "wb")) {
    for (int i = 0; i < argc; ++i)
      std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
  }
  char how[32] = "0";
  if (std::FILE* f = std::fopen("validator-exit", "rb")) {
    const std::size_t n = std::fread(how, 1, sizeof how - 1, f);
    how[n] = '\0';
    std::fclose(f);
  }
  if (std::strncmp(how, "kill", 4) == 0) {
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 0xC0000005);
#else
    std::raise(SIGKILL);
#endif
  }
  return std::atoi(how);
}
