/*
 * Passes the arguments to run_upwrap and exits with its status.
 */
#include "upwrap.h"

using namespace upwrap;

int main(int argc, char** argv) {
  return run_upwrap(argc, argv);
}
