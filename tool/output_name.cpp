// The upload file's name: settled from the input's, and never one that is
// taken.
#include "platform.h"
#include "upwrap.h"

using namespace upwrap;

path_parts split_path(const std::string& path) {
  path_parts parts;
  std::size_t start = 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    parts.drive = path.substr(0, 2);
    start = 2;
  }
  // An input's name is split as a DOS name, on every system.
  const std::size_t slash = last_separator(path, STYLE_WINDOWS);
  std::size_t name_start = start;
  if (slash != std::string::npos && slash >= start) {
    parts.directory = path.substr(start, slash + 1 - start);
    name_start = slash + 1;
  }
  const std::string name = path.substr(name_start);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) {
    parts.base_name = name;
  } else {
    parts.base_name = name.substr(0, dot);
    parts.extension = name.substr(dot);
  }
  return parts;
}

int output_exists(const std::string& name) {
  // Whatever stands at the name counts, also what cannot be opened: a link
  // that leads nowhere, a file without read rights, a FIFO (whose open would
  // wait for a writer). Every file that opens for reading is among them.
  return name_is_taken(name) ? 1 : 0;
}

int default_output_name(std::string& output_name, const std::string& input_path) {
  output_name = split_path(input_path).base_name + ".out";
  return output_exists(output_name) ? RESULT_FAILED : RESULT_OK;
}
