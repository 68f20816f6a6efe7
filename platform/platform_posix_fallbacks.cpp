// What the POSIX layer asks of Linux, on a POSIX system that is not Linux:
// none of it, so that the layer takes its other way (no lease, the second
// read of every input, no own folder, no link followed, a copy where no
// rename refuses to replace).
#include <cerrno>
#include <cstdio>

#include "linux_layer.h"
#include "platform.h"
#include "system_layer.h"

input_watch watch_for_writers(std::FILE*) {
  return WATCH_NONE;
}

bool watch_broken() {
  return false;
}

bool end_watch(std::FILE*, input_watch) {
  return false;
}

bool writers_may_be_unseen(std::FILE*, input_watch) {
  return true;
}

std::string own_directory(std::string& why) {
  why = "the system does not name it";
  return {};
}

int linux_open_beneath(int, const std::string&) {
  errno = EXDEV;
  return -1;
}

int linux_rename_noreplace(const std::string&, const std::string&) {
  errno = ENOSYS;
  return -1;
}
