#include "upwrap.h"

int main(int argc, char** argv) {
  return run_upwrap(argc, argv);
}
