// The text of running a program: a search path taken apart, a file name
// handed over as an argument, an argument quoted for a Windows command
// line, a name that Windows keeps for a device. Text alone, so it is built
// and tested on every system.
#include "platform.h"

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> split_search_path(std::string_view list, system_style style) {
  std::vector<std::string> directories;
  if (list.empty()) return directories;
  const char separator = style == STYLE_WINDOWS ? ';' : ':';
  std::string entry;
  bool quoted = false;
  auto end_entry = [&] {
    // An empty entry names the current directory to a POSIX shell; cmd
    // passes over it.
    if (style == STYLE_WINDOWS)
      while (!entry.empty() && entry.back() == ' ')
        entry.pop_back();
    if (!entry.empty())
      directories.push_back(entry);
    else if (style == STYLE_POSIX)
      directories.emplace_back(".");
    entry.clear();
  };
  for (const char c : list) {
    // cmd takes the quotes off an entry written "C:\My Uploads", and a
    // separator between them belongs to the entry.
    if (style == STYLE_WINDOWS && c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      end_entry();
    } else {
      entry.push_back(c);
    }
  }
  end_entry();
  return directories;
}

std::string file_argument(std::string_view name, system_style style) {
  std::string argument;
  if (name.empty()) return argument;
  const char first = name.front();
  if (first == '/') {
    // Rooted: no switch to a POSIX program, and the same file by a
    // backslash on Windows.
    if (style == STYLE_WINDOWS) {
      name.remove_prefix(1);
      argument.push_back('\\');
    }
  } else if (std::string_view("-+@ \t").find(first) != std::string_view::npos) {
    // A leading dash reads as a switch, a lone dash as standard input, an
    // at sign as a file of arguments, and a leading blank may be trimmed.
    argument.push_back('.');
    argument.push_back(style == STYLE_WINDOWS ? '\\' : '/');
  }
  argument.append(name);
  return argument;
}

std::string windows_quoted(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  // The C runtime's parser doubles backslashes only where they precede a
  // quote.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

namespace {

// Windows takes a superscript one, two or three for a digit after COM and
// LPT, in its 8-bit code page and in UTF-8 alike.
bool is_device_digit(std::string_view rest) {
  if (rest.size() == 1) {
    const auto c = static_cast<unsigned char>(rest[0]);
    return (c >= '0' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
  }
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

}  // namespace

bool is_windows_device_name(std::string_view name) {
  std::string stem = ascii_lower(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  static constexpr const char* DEVICES[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* device : DEVICES)
    if (stem == device) return true;
  return stem.size() > 3 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
         is_device_digit(std::string_view(stem).substr(3));
}
