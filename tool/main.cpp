#include <cstdio>
#include <exception>

#include "upwrap.h"

int main(int argc, char** argv) {
  try {
    return run_upwrap(argc, argv);
  } catch (const std::exception& e) {
    // The run answers every failure it knows of; this is the last resort.
    std::fprintf(stderr, "upwrap: %s\n", e.what());
    return STATUS_COPY_FAILED;
  }
}
