// The version of libupwrap a program was built with, held against the one
// it runs with: a program built on libupwrap.
#include <upwrap/upload_header.h>

#include <cstdio>
#include <cstring>

int main() {
  char built[32];
  std::snprintf(built, sizeof built, "%d.%d.%d", UPWRAP_VERSION_MAJOR, UPWRAP_VERSION_MINOR,
                UPWRAP_VERSION_PATCH);
  std::printf("built with %s (%s, number %d), running with %s\n", built, UPWRAP_VERSION_STRING,
              UPWRAP_VERSION_NUMBER, upwrap::version());
  const bool agree = std::strcmp(built, UPWRAP_VERSION_STRING) == 0 &&
                     UPWRAP_VERSION_NUMBER == UPWRAP_VERSION_MAJOR * 10000 +
                                                  UPWRAP_VERSION_MINOR * 100 +
                                                  UPWRAP_VERSION_PATCH &&
                     std::strcmp(UPWRAP_VERSION_STRING, upwrap::version()) == 0;
  // The same major version is the same interface.
  return agree ? 0 : 1;
}
