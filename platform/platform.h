// What the tool needs from the system beyond the C++ library, one source
// file per system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_ptr.h"

// Opens the null device on each of standard input, output and error that
// is closed at start, so that no file the program opens later lands on one
// of them and is read as answers or written with messages.
void open_missing_standard_streams();

// Whether the stream is a terminal (a console on Windows).
bool is_terminal(std::FILE* stream);

// Readies standard input and output for the run: on systems that translate
// line endings, both are switched to binary.
void prepare_console();

// What stands at a name, looked at without opening it, so that a FIFO or a
// device is never opened by mistake. reason is the system's word when the
// look itself failed.
enum name_kind { NAME_MISSING, NAME_REGULAR, NAME_DIRECTORY, NAME_OTHER, NAME_UNKNOWN };
struct name_look {
  name_kind kind = NAME_UNKNOWN;
  std::string reason;
};
name_look look_at(const std::string& name);

// What an entry of a folder, or a name, is.
enum entry_kind : std::uint8_t {
  ENTRY_FILE,
  ENTRY_FOLDER,
  ENTRY_FOLDER_LINK,
  ENTRY_FIFO,
  ENTRY_DEVICE,
  ENTRY_SOCKET
};

// A file opened to be read, and what stood there when it was not a
// regular file, told by the open file itself rather than by its name.
// regular_only: anything but a regular file or a folder is left unread
// (kind and special say what it was): a look at the name first, so that a
// FIFO, a device or a socket there is never opened, and an open that never
// waits, so that one swapped in after the look cannot hang the program; else a FIFO, a device or
// standard input's like is opened and read as it comes. A directory is never read: stream is null
// and kind is NAME_DIRECTORY. reason is the system's word when the open failed.
//
// Given a buffer, a regular file that holds fewer than capacity bytes is
// read into it whole, to its end, and closed again: whole is set, size is
// what was read, and no stream is made (a small file then costs no more
// than its open, one read to its end and its close). reason then says why
// a read failed.
struct opened_file {
  file_ptr stream;
  name_kind kind = NAME_UNKNOWN;
  std::uint64_t size = 0;  // of a regular file: as it stood when opened, or as read whole
  bool whole = false;
  std::string reason;
  entry_kind special = ENTRY_FILE;  // with regular_only: the FIFO, device or socket it was
};
opened_file open_to_read(const std::string& name, bool regular_only,
                         unsigned char* buffer = nullptr, std::size_t capacity = 0);

// One open of a word that may name a file or be an option, never waiting
// and never following a final symbolic link: missing only when nothing at
// all stands at the name (a dangling link is something). Else file holds
// a regular file's stream, a directory's kind, or the reason the open
// failed; with none of these (a link, a FIFO, a device) the name is a file
// to be opened as any other.
struct argument_open {
  bool missing = false;
  opened_file file;
};
argument_open open_argument(const std::string& name);

// A folder held open while it is walked: its entries are reached through
// it, never again by a path that a folder swapped for a link could send
// elsewhere. Each system's layer defines what it holds.
struct walked_folder;
struct walked_folder_closer {
  void operator()(walked_folder* folder) const noexcept;
};
using folder_ptr = std::unique_ptr<walked_folder, walked_folder_closer>;

// A folder opened to be walked, or why not: not_folder when the name
// holds no folder (then it is checked as a file), link when it is a
// symbolic link that a walk does not follow.
struct folder_open {
  folder_ptr folder;
  bool not_folder = false;
  bool link = false;
  std::string reason;
};
// The folder a walk starts at, by its name as given (links followed).
folder_open open_folder(const std::string& name);
// A folder among the entries of an open one, never through a link.
folder_open open_subfolder(const walked_folder& parent, const std::string& name);

// The entries of an open folder, read whole, as they stand, without "."
// and "..": what each is, looked at without opening it. A symbolic link is
// taken for what it leads to (link set), but one to a folder is
// ENTRY_FOLDER_LINK; one that leads nowhere is an ENTRY_FILE, whose open
// then says why. held is false where the system's code page cannot hold
// the name (Windows), which then names another file. done is false, with
// reason, when the folder could not be read to its end.
// The names stand in one buffer for the whole folder, so that a folder of
// many files costs little more than its names.
struct folder_entry {
  const char* name = "";  // NUL-ended, in the listing's names
  std::uint32_t at = 0;   // where it starts there
  entry_kind kind = ENTRY_FILE;
  bool held = true;
  bool link = false;
};
struct folder_listing {
  bool done = false;
  std::vector<folder_entry> entries;
  std::vector<char> names;  // every entry's name, each ended by a NUL
  std::string reason;
};
folder_listing list_folder(const walked_folder& folder);
// How each system's list_folder makes a listing: every entry added, then
// the names made to point into the buffer, which no longer moves.
void add_listed(folder_listing& listing, std::string_view name, entry_kind kind, bool held,
                bool link);
void finish_listing(folder_listing& listing);

// Opens an entry of an open folder to be read, as open_to_read does with
// regular_only: judged by what was opened, never by its name. A symbolic
// link (link, or one swapped in since the listing) is followed only where
// it resolves beneath top, the folder the walk started at, by
// path_from_top, the entry's path from there; any other gives outside.
// On Windows the entry is opened by the verbatim (\\?\) form of its full
// path, so that a name ending in a dot or a blank is read as itself; a
// name that Windows keeps for a device (CON, COM1, AUX) is never opened:
// not_itself is set. A link to a file there is never followed.
struct entry_open {
  opened_file file;
  bool outside = false;
  bool not_itself = false;
};
entry_open open_entry(const walked_folder& folder, const folder_entry& entry,
                      const walked_folder& top, const std::string& path_from_top,
                      unsigned char* buffer, std::size_t capacity);

// Raises the number of files this process may hold open to the most the
// system allows it, so that a deep walk can hold one folder a level. The
// number it may now hold.
std::uint64_t raise_open_file_limit();

// The size of the file behind an open stream and when it last changed (its
// content, its length or its links, in the system's finest unit), or nothing
// when it is not a regular file (the name may have been replaced since it
// was looked at) or the system cannot say. Two equal states mean a file that
// held still in between.
struct file_state {
  std::uint64_t size = 0;
  std::int64_t changed = 0;
  bool operator==(const file_state&) const = default;
};
std::optional<file_state> regular_file_state(std::FILE* stream);

// Creates a new file for reading and writing; fails when anything at all
// stands at the name already (then exists is set). reason says why;
// too_long is set when the file system refused the name's length. A file
// that was created but could not be made a stream is removed again.
struct new_file {
  file_ptr stream;
  bool exists = false;
  bool too_long = false;
  std::string reason;
};
new_file create_new_file(const std::string& name);

// Why creating a file at name is certain to fail, known before it is tried:
// its directory does not exist, grants no write or search permission, or
// lies on a read-only file system. Empty when it may succeed.
std::string creation_refused(const std::string& name);

// create_new_file, for a file that is removed again should the program be
// interrupted (SIGINT, SIGTERM or SIGHUP; Ctrl-C or Ctrl-Break on Windows)
// before keep_on_interrupt is called, so that an interrupted run leaves no
// half-written file. One such file at a time.
new_file create_interruptible_file(const std::string& name);
void keep_on_interrupt();

// Makes what was written through the stream durable: flushed, and on the
// disk, so that a crash after it loses none of it. false, with errno set,
// when either step failed.
bool sync_stream(std::FILE* stream);
// Makes the names in the folder that holds path durable, so that a name
// given or taken there outlives a crash (POSIX fsyncs the folder; Windows
// keeps names with the file's own flush). false, with errno set, on a
// failure.
bool sync_folder_of(const std::string& path);

// Which file an open stream is, by device and file number, so that a name
// swapped behind our back is told apart from the file we made. known is
// false when the system could not say.
struct file_identity {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t number = 0;
};

// Gives the file at from the name to as well, then takes from away, never
// replacing anything that stands at to (then exists is set). Where the file
// system has neither links nor a rename that refuses to replace, to is
// created where nothing stands and from copied into it: copy is then the
// new file's identity. reason says why it failed.
struct renamed {
  bool done = false;
  bool exists = false;
  std::string reason;
  file_identity copy;
};
renamed rename_without_replacing(const std::string& from, const std::string& to);

// true when anything at all stands at the name: a file of any kind, a
// directory, or a symbolic link, even one that leads nowhere. Never blocks.
bool name_is_taken(const std::string& name);

file_identity identity_of(std::FILE* stream);
// true when the name leads to a regular file of that identity.
bool name_leads_to(const std::string& name, const file_identity& identity);

// Writes the bytes on the stream's descriptor, past its buffer, which must
// be empty (flushed): so that each block goes to the file in one call, where
// the caller puts it. true when all count bytes went out; else errno says
// why. The stream's own position is stale afterwards: move it (fseek)
// before it is used again.
bool write_past_buffer(std::FILE* stream, const unsigned char* bytes, std::size_t count);

// Keeping watch on the input during the copy alone (never across the
// dialogue), for writers that leave its size and change time as they were:
// a rewrite through a shared memory mapping, or one on a file system whose
// times tick coarsely. WATCH_LEASE: no one held the input open for writing,
// and any program that opens it so meanwhile is seen (a read lease on
// Linux). WATCH_WRITERS: another program holds it open for writing, so the
// caller compares what it copied with the input read once more.
// WATCH_NONE: nothing can be watched here (another user's file, a file
// system or a system without leases).
enum input_watch { WATCH_NONE, WATCH_LEASE, WATCH_WRITERS };
input_watch watch_for_writers(std::FILE* input);
// true once a program has opened the input for writing during the watch:
// the copy stops at once, so that the lease is let go and that program
// waits no longer than it must.
bool watch_broken();
// Ends the watch; true when a program opened the input for writing during
// it.
bool end_watch(std::FILE* input, input_watch watch);
// Whether writers the watch cannot see may change the input, so that the
// copy is compared with the input read once more: on Linux, where no lease
// could be had (another user's file, a file system without leases), and on
// network and user-space file systems, whose writers elsewhere no lease
// sees.
bool writers_may_be_unseen(std::FILE* input, input_watch watch);

// Whether argv[index] holds the argument exactly as it was given. On
// Windows a program's arguments reach argv through the system's code page,
// where a character it cannot hold becomes a look-alike (a fullwidth "ｍ"
// an "m") or a '?', and such an argument would name another file. Always
// true where arguments are bytes.
bool argument_held_exactly(int index);
// The argument as typed, in UTF-8, for a message about one that the code
// page did not hold (Windows); elsewhere empty.
std::string argument_as_typed(int index);
// Why such a name is refused, in the programs' messages.
inline constexpr const char* NAME_NOT_HELD =
    "its name holds characters that the system's code page cannot hold";

// The longest path the system takes, in bytes.
#if defined(_WIN32)
inline constexpr std::size_t LONGEST_PATH = 32767;
#else
inline constexpr std::size_t LONGEST_PATH = 4096;
#endif

// The system's words for the last failure of a C library call.
std::string last_error_text();

// ---- Running a program ----

// How the system writes a search path and a command line.
enum system_style { STYLE_POSIX, STYLE_WINDOWS };
#if defined(_WIN32)
inline constexpr system_style THIS_SYSTEM = STYLE_WINDOWS;
#else
inline constexpr system_style THIS_SYSTEM = STYLE_POSIX;
#endif

// Where the last folder separator of a path stands: a slash, and in the
// Windows style a backslash too (as DOS and Windows names have it, on any
// system); npos for none.
inline std::size_t last_separator(std::string_view path, system_style style = THIS_SYSTEM) {
  return path.find_last_of(style == STYLE_WINDOWS ? "/\\" : "/");
}

// The text with the ASCII letters A to Z made lower case and every other
// byte as it is, whatever the locale: how switches and names are compared
// case-blind.
std::string ascii_lower(std::string_view text);

// The directories of a search path such as PATH, in order. POSIX: separated
// by ':', an empty entry naming the current directory, and an empty list
// naming none. Windows: separated by ';', empty entries passed over,
// quotes taken off as cmd.exe does ("C:\My Uploads"; a ';' between quotes
// belongs to the entry), and trailing blanks dropped as cmd.exe drops them
// ("set PATH=C:\up && upwrap" leaves "C:\up ").
std::vector<std::string> split_search_path(std::string_view list, system_style style);

// Whether Windows takes the name, in any folder and whatever extension
// follows its stem, for a device (CON, PRN, AUX, NUL, COM0 to COM9 and LPT0
// to LPT9, also with a superscript digit, CONIN$, CONOUT$), in any case.
bool is_windows_device_name(std::string_view name);

// A file name as an argument for another program, so that no program takes
// it for a switch, for standard input or for a file of arguments: a relative
// name that starts with '-', '+', '@' or a blank gets "./" (".\\") before it,
// and on Windows a leading '/' becomes '\\', which names the same file.
std::string file_argument(std::string_view name, system_style style);

// One argument of a Windows command line, quoted so that the C runtime's
// parser reads it back as it is.
std::string windows_quoted(std::string_view arg);

// The first program of one of the names (tried in that order in each
// place; on Windows, path is in UTF-8, as read by the wide calls) in each
// directory of PATH in turn, then in the directory of this
// program's own executable; the current directory only when PATH names it or
// it is that directory. A directory, or a file without execute permission,
// is no program, and the search goes on past it. path is empty when none is
// there. failure is set when a place could not be looked at for a reason
// other than its absence (a name too long to look at among them): then
// path is that place, and the search stopped there rather than pass over a
// program that may stand there. Where the directory of this program's own
// executable cannot be learnt, path is empty and failure says why.
struct program_lookup {
  std::string path;
  std::string failure;
};
program_lookup find_program(const std::vector<std::string>& names);

// Runs the program at path with args (args[0] is the name the program sees)
// and waits for its end; no shell is involved. status is the exit code
// after a normal end (0 to 255 on POSIX; on Windows any code a process can
// end with, an exception code such as 0xC0000005 as 256 plus its low 16
// bits), and 256 plus the signal's number when a signal ended it; PROGRAM_NOT_STARTED when it could
// not be started (not a format the system runs, a missing interpreter, no process or memory for it,
// an argument list too long), PROGRAM_LOST when it was started but its end could not be learnt.
// reason is the system's word for either.
inline constexpr int PROGRAM_NOT_STARTED = -1;
inline constexpr int PROGRAM_LOST = -2;
struct program_end {
  int status = PROGRAM_NOT_STARTED;
  std::string reason;
};
program_end run_program(const std::string& path, const std::vector<std::string>& args);
