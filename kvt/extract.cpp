#include "extract.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <upwrap/upload_header.h>

using namespace upwrap;

namespace {

// A program that a shell or Windows would run from the current directory
// by the name a user types: cmd tries every extension of PATHEXT, and a
// script host takes any it knows (kvt.js, kvt.vbs, upwrap.wsf), so the stem
// alone decides.
bool is_program_name(const std::string& stem) {
  return stem == "kvt" || stem == "upwrap";
}

// Where the last part of a path starts.
std::size_t last_part(const std::string& path) {
  // On Windows a drive's colon ends a folder part too ("C:name"), and
  // what follows the last colon of a stream name is its last part.
  const std::size_t slash =
      THIS_SYSTEM == STYLE_WINDOWS ? path.find_last_of("/\\:") : last_separator(path);
  return slash == std::string::npos ? 0 : slash + 1;
}

// The first name beside target that nothing stands at, made to be found
// again: target with ".kvt-part", then a number. Where that name is too
// long for the file system, the target's last part is cut to fit, the
// suffix kept.
std::string temporary_name(const std::string& target, const std::string& tag, int attempt,
                           std::size_t cut_to) {
  const std::string suffix = ".kvt-part" + tag + (attempt ? std::to_string(attempt) : "");
  const std::size_t last = last_part(target);
  std::string_view stem(target);
  if (cut_to != 0 && stem.size() - last + suffix.size() > cut_to) {
    std::size_t keep = cut_to > suffix.size() ? cut_to - suffix.size() : 1;
    // Whole UTF-8 characters only.
    while (keep > 1 && (static_cast<unsigned char>(stem[last + keep]) & 0xC0) == 0x80)
      --keep;
    stem = stem.substr(0, last + keep);
  }
  return std::string(stem) + suffix;
}

// Marks that show nothing and make a name read otherwise than its bytes,
// or two names look alike: zero-width spaces, joiners and direction marks
// (U+200B to U+200F), the Arabic letter mark (U+061C), the byte order mark
// (U+FEFF), the grapheme joiner (U+034F), and the word joiner and invisible
// operators (U+2060 to U+2064), in UTF-8.
bool holds_invisible_mark(std::string_view name) {
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(name[i + k]); };
    if ((b(0) == 0xD8 && b(1) == 0x9C) || (b(0) == 0xCD && b(1) == 0x8F)) return true;
    if (i + 2 >= name.size()) continue;
    if (b(0) == 0xE2 && b(1) == 0x80 && b(2) >= 0x8B && b(2) <= 0x8F) return true;
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) >= 0xA0 && b(2) <= 0xA4) return true;
    if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return true;
  }
  return false;
}

constexpr const char* REPLACED = " was replaced by another file while it was written";

// The most numbered names tried for one body: a folder that holds that
// many bodies of one name wants looking at.
constexpr int MOST_NUMBERED = 9999;

// The longest last part that most file systems take.
constexpr std::size_t LONGEST_NAME = 255;

}  // namespace

std::string safe_file_name(std::string_view user_filename) {
  std::string_view name = user_filename;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    name.remove_prefix(2);
  // A user file name is a DOS name, on every system.
  if (const std::size_t slash = last_separator(name, STYLE_WINDOWS);
      slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  // A name starting with a dot is hidden, and some are read at every login;
  // one starting with a dash is an option to whatever meets it in a "*"
  // (tar's --checkpoint-action, rm's -rf).
  while (!name.empty() && (name.front() == '.' || name.front() == '-'))
    name.remove_prefix(1);
  if (name.empty()) return {};
  // A name that reads otherwise than its bytes (invoice<U+202E>fdp.exe) or
  // that a terminal obeys.
  if (terminal_safe(name) != name || holds_invisible_mark(name)) return {};
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::strchr("<>:\"|?*", c)) return {};
  }
  // Windows drops trailing dots and blanks, and keeps device names
  // whatever extension follows them.
  if (name.back() == '.' || name.back() == ' ') return {};
  std::string stem = ascii_lower(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  if (is_windows_device_name(name) || is_program_name(stem)) return {};
  return std::string(name);
}

bool start_extraction(extraction& body, const std::string& target) {
  body.target = target;
  std::size_t cut_to = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = temporary_name(target, body.tag, attempt, cut_to);
    new_file created = create_interruptible_file(candidate);
    if (created.too_long && cut_to == 0) {
      cut_to = LONGEST_NAME;
      --attempt;
      continue;
    }
    if (created.stream) {
      // Whole blocks to the disk, whatever the header's length: the C
      // library's own buffer would split each block the check hands on.
      static char block_buffer[BODY_BLOCK];
      std::setvbuf(created.stream.get(), block_buffer, _IOFBF, sizeof block_buffer);
      body.temporary = candidate;
      body.stream = std::move(created.stream);
      body.identity = identity_of(body.stream.get());
      return true;
    }
    if (!created.exists) {
      body.failure = target + " cannot be created: " + created.reason;
      return false;
    }
  }
  body.failure = target + " cannot be created: no free name for a temporary file beside it";
  return false;
}

bool holds_body(std::FILE* stream, std::uint64_t length, std::uint16_t sum, std::string& why) {
  errno = 0;
  if (std::fseek(stream, 0, SEEK_SET) != 0) {
    why = "it cannot be read back: " + last_error_text();
    return false;
  }
  static unsigned char block[BODY_BLOCK];
  std::uint16_t got_sum = 0;
  std::uint64_t got_length = 0;
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, stream)) > 0) {
    got_sum = add_to_checksum(got_sum, block, got);
    got_length += got;
  }
  if (std::ferror(stream)) {
    why = "it cannot be read back: " + (errno ? last_error_text() : std::string("read error"));
    return false;
  }
  if (got_length != length || got_sum != sum) {
    why = "what was written differs from the body";
    return false;
  }
  return true;
}

void abandon_extraction(extraction& body) {
  if (body.stream) std::fclose(body.stream.release());
  // Only what we made, never a newcomer at the name.
  if (!body.temporary.empty() && name_leads_to(body.temporary, body.identity))
    std::remove(body.temporary.c_str());
  keep_on_interrupt();
  body.temporary.clear();
}

bool holds_stream_bytes(const std::string& name, std::FILE* stream,
                        std::optional<std::uint64_t> whole) {
  const opened_file other = open_to_read(name, true);
  if (!other.stream || (whole && other.size != *whole) || std::fseek(stream, 0, SEEK_SET) != 0)
    return false;
  static unsigned char ours[BODY_BLOCK / 2];
  static unsigned char theirs[BODY_BLOCK / 2];
  std::uint64_t compared = 0;
  for (;;) {
    const std::size_t got = std::fread(theirs, 1, sizeof theirs, other.stream.get());
    if (got == 0) break;
    if (std::fread(ours, 1, got, stream) != got || std::memcmp(ours, theirs, got) != 0)
      return false;
    compared += got;
  }
  if (std::ferror(other.stream.get())) return false;
  // All of it: the stream holds no more than the file.
  return !whole || (compared == *whole && std::fgetc(stream) == EOF && !std::ferror(stream));
}

std::string numbered_name(const std::string& target, int n) {
  const std::size_t last = last_part(target);
  std::size_t dot = target.rfind('.');
  if (dot == std::string::npos || dot <= last) dot = target.size();
  return target.substr(0, dot) + "-" + std::to_string(n) + target.substr(dot);
}

namespace {

// Removes the temporary files that killed extractions of this same body to
// this target left: each name of the temporary name's series that holds a
// start of the body. A file that holds anything else is someone's, and
// stays; so does the series past the first free name.
void sweep_stale_parts(const extraction& body, const std::string& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string part = temporary_name(target, body.tag, attempt, 0);
    if (part == body.temporary) continue;
    if (!name_is_taken(part)) break;
    if (holds_stream_bytes(part, body.stream.get(), std::nullopt)) std::remove(part.c_str());
  }
}

// The name the body gets: the target, or with distinct the first numbered
// name that nothing stands at. A name that holds exactly this body already
// ends the search with already set. Empty when every name is taken.
std::string free_name(extraction& body, const check_report& report) {
  std::string name = body.target;
  for (int n = 2; name_is_taken(name); ++n) {
    if (holds_stream_bytes(name, body.stream.get(), report.body_length)) {
      body.already = true;
      return name;
    }
    if (!body.distinct || n > MOST_NUMBERED) return {};
    name = numbered_name(body.target, n);
  }
  return name;
}

}  // namespace

bool finish_extraction(extraction& body, const check_report& report, int write_error) {
  const auto fail = [&body](std::string why) {
    body.failure = body.target + why;
    abandon_extraction(body);
    return false;
  };
  errno = 0;
  if (write_error == 0 && std::fflush(body.stream.get()) != 0) write_error = errno ? errno : EIO;
  if (write_error != 0)
    return fail(std::string(" cannot be written: ") + std::strerror(write_error));
  if (std::string why; !holds_body(body.stream.get(), report.body_length, report.body_sum, why))
    return fail(": " + why);
  std::string name = free_name(body, report);
  sweep_stale_parts(body, body.target);
  if (name.empty())
    return fail(body.distinct ? " and its numbered names up to -" + std::to_string(MOST_NUMBERED) +
                                    " already exist"
                              : std::string(" already exists"));
  if (body.already) {
    // What stands there is the body: a rerun after an interrupted one, or
    // the same file twice in a batch. Its name may not have reached the
    // disk before that run ended.
    abandon_extraction(body);
    body.target = name;
    if (!sync_folder_of(name)) return fail(" cannot be made durable: " + last_error_text());
    return true;
  }
  errno = 0;
  if (!sync_stream(body.stream.get()))
    return fail(" cannot be written: " + (errno ? last_error_text() : std::string("sync error")));
  errno = 0;
  if (std::fclose(body.stream.release()) != 0)
    return fail(" cannot be written: " + (errno ? last_error_text() : std::string("close error")));
  // A file swapped in at the temporary name holds a body nobody checked, and
  // it is someone else's: it is neither named nor removed.
  if (!name_leads_to(body.temporary, body.identity)) {
    keep_on_interrupt();
    body.temporary.clear();
    body.failure = body.target + REPLACED;
    return false;
  }
  renamed named = rename_without_replacing(body.temporary, name);
  // A newcomer at the name since it was looked at: with distinct, the next
  // numbered one.
  for (int n = 2; !named.done && named.exists && body.distinct && n <= MOST_NUMBERED; ++n) {
    const std::string next = numbered_name(body.target, n);
    if (name_is_taken(next)) continue;
    name = next;
    named = rename_without_replacing(body.temporary, name);
  }
  body.target = name;
  if (!named.done)
    return fail(named.exists ? " already exists" : " cannot be named: " + named.reason);
  keep_on_interrupt();
  body.temporary.clear();
  // Where the file system could only copy it, the target is that copy.
  if (named.copy.known) body.identity = named.copy;
  // Swapped between that look and the naming, the target holds a file
  // that is not ours: it is told, and left alone.
  if (!name_leads_to(body.target, body.identity)) {
    body.failure = body.target + REPLACED;
    return false;
  }
  // The body is whole under its name; only the name's durability is in
  // doubt, and the file is kept.
  if (!sync_folder_of(body.target)) {
    body.failure =
        body.target + " was written, but its name cannot be made durable: " + last_error_text();
    return false;
  }
  return true;
}
