// The system layer on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform.h"
#include "system_layer.h"
#include "windows_layer.h"

std::string windows_error_text(unsigned long code) {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string out(text, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
    out.pop_back();
  return out.empty() ? "error " + std::to_string(code) : out;
}

namespace {

// The volume and file number of an open handle.
file_identity identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return {};
  return {true, info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool is_regular_file(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

}  // namespace

void open_missing_standard_streams() {
  // A standard stream that the parent left closed has no descriptor here;
  // reopening it on NUL gives it one, so no later file takes its place.
  const struct {
    std::FILE* stream;
    const char* mode;
  } streams[] = {{stdin, "rb"}, {stdout, "wb"}, {stderr, "wb"}};
  for (const auto& s : streams)
    if (_fileno(s.stream) < 0 || _get_osfhandle(_fileno(s.stream)) == -1)
      std::freopen("NUL", s.mode, s.stream);
}

void prepare_console() {
  // Answers and messages pass unchanged: no CR LF translation, and a Ctrl-Z
  // in the answers is an ordinary byte.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool name_is_taken(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Access rights here are lists that only the attempt itself reads
// rightly; a folder that does not exist is certain.
std::string creation_refused(const std::string& name) {
  const std::size_t slash = last_separator(name);
  if (slash == std::string::npos) return {};
  const std::string directory = slash == 0 ? name.substr(0, 1) : name.substr(0, slash);
  if (directory.size() == 2 && directory[1] == ':') return {};
  if (GetFileAttributesA(directory.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
  const DWORD code = GetLastError();
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return {};
  return windows_error_text(ERROR_PATH_NOT_FOUND);
}

name_look look_at(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return {missing ? NAME_MISSING : NAME_UNKNOWN, windows_error_text(code)};
  }
  if (is_regular_file(attributes)) return {NAME_REGULAR, {}};
  return {attributes & FILE_ATTRIBUTE_DIRECTORY ? NAME_DIRECTORY : NAME_OTHER, {}};
}

bool is_terminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

namespace {

// A regular file that holds fewer than capacity bytes is read into the
// buffer whole and its stream closed.
void read_whole_if_small(opened_file& result, unsigned char* buffer, std::size_t capacity) {
  if (!buffer || result.kind != NAME_REGULAR || result.size >= capacity) return;
  const std::size_t got = std::fread(buffer, 1, capacity, result.stream.get());
  // A file that grew past the buffer is read as a stream, from its start.
  if (got < capacity || std::fseek(result.stream.get(), 0, SEEK_SET) != 0) {
    result.whole = true;
    result.size = got;
    if (std::ferror(result.stream.get())) result.reason = last_error_text();
    result.stream.reset();
  }
}

}  // namespace

opened_file open_to_read(const std::string& name, bool regular_only, unsigned char* buffer,
                         std::size_t capacity) {
  opened_file result;
  result.stream.reset(std::fopen(name.c_str(), "rb"));
  if (!result.stream) {
    // Windows opens no directory as a file: the refusal says nothing of why.
    const int error = errno;
    if (look_at(name).kind == NAME_DIRECTORY)
      result.kind = NAME_DIRECTORY;
    else
      result.reason = std::strerror(error);
    return result;
  }
  struct _stat64 st {};
  result.kind = _fstat64(_fileno(result.stream.get()), &st) == 0 && (st.st_mode & _S_IFREG)
                    ? NAME_REGULAR
                    : NAME_OTHER;
  if (result.kind == NAME_REGULAR) result.size = static_cast<std::uint64_t>(st.st_size);
  if (regular_only && result.kind != NAME_REGULAR) {
    result.stream.reset();
    result.special = ENTRY_DEVICE;
  }
  read_whole_if_small(result, buffer, capacity);
  return result;
}

argument_open open_argument(const std::string& name) {
  argument_open result;
  result.missing = !name_is_taken(name);
  return result;
}

std::optional<file_state> regular_file_state(std::FILE* stream) {
  struct _stat64 st {};
  if (_fstat64(_fileno(stream), &st) != 0 || !(st.st_mode & _S_IFREG)) return std::nullopt;
  // The change time moves with every write and no one can set it back; the
  // last write time stands in where the file system keeps none.
  FILE_BASIC_INFO info{};
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) return std::nullopt;
  const LARGE_INTEGER changed = info.ChangeTime.QuadPart ? info.ChangeTime : info.LastWriteTime;
  return file_state{static_cast<std::uint64_t>(st.st_size), changed.QuadPart};
}

namespace {

// share also lets others remove the file while it is open, as an interrupt
// must.
new_file create_new(const std::string& name, DWORD share) {
  new_file result;
  // CREATE_NEW fails when anything stands at the name: the C runtime's own
  // fopen has no exclusive mode here.
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    result.exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    result.too_long = code == ERROR_FILENAME_EXCED_RANGE;
    result.reason = windows_error_text(code);
    return result;
  }
  // Left behind, a file we could not use would make the next run stop as if
  // the upload were there; only our own file is removed, never a newcomer.
  const file_identity ours = identity_of(handle);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    result.reason = "cannot be opened as a stream";
  } else {
    result.stream.reset(_fdopen(fd, "wb+"));
    if (result.stream) return result;
    result.reason = last_error_text();
    _close(fd);
  }
  if (name_leads_to(name, ours)) DeleteFileA(name.c_str());
  return result;
}

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGBREAK};

extern "C" void remove_and_end(int signal_number) {
  if (const char* name = file_to_remove_on_interrupt()) DeleteFileA(name);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

new_file create_new_file(const std::string& name) {
  return create_new(name, FILE_SHARE_READ);
}

new_file create_interruptible_file(const std::string& name) {
  if (name.size() > LONGEST_INTERRUPTIBLE) {
    new_file refused;
    refused.reason = std::strerror(ENAMETOOLONG);
    return refused;
  }
  new_file created = create_new(name, FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (created.stream) {
    remember_on_interrupt(name);
    for (const int s : INTERRUPTS)
      std::signal(s, remove_and_end);
  }
  return created;
}

renamed rename_without_replacing(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails where anything stands.
  if (MoveFileExA(from.c_str(), to.c_str(), 0)) return {true, false, {}, {}};
  const DWORD code = GetLastError();
  return {false,
          code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS,
          windows_error_text(code),
          {}};
}

bool sync_stream(std::FILE* stream) {
  return std::fflush(stream) == 0 && _commit(_fileno(stream)) == 0;
}

bool sync_folder_of(const std::string&) {
  return true;
}

file_identity identity_of(std::FILE* stream) {
  return identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

bool name_leads_to(const std::string& name, const file_identity& identity) {
  if (!identity.known) return false;
  HANDLE there = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const file_identity now = identity_of(there);
  if (there != INVALID_HANDLE_VALUE) CloseHandle(there);
  return now.known && now.device == identity.device && now.number == identity.number;
}

bool write_past_buffer(std::FILE* stream, const unsigned char* bytes, std::size_t count) {
  const int fd = _fileno(stream);
  while (count > 0) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30));
    const int put = _write(fd, bytes, chunk);
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

// Windows' kin of a lease, an opportunistic lock, is not taken here: the
// size and change time are all that is watched (docs/reliability.md says
// so).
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
  return false;
}

namespace {

std::wstring wide_of(const std::string& text, UINT code_page) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string utf8_of(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

// A name in the form that reaches past 260 characters.
std::wstring long_form(const std::wstring& name) {
  if (name.size() < MAX_PATH || name.compare(0, 4, L"\\\\?\\") == 0) return name;
  std::wstring full(32768, L'\0');
  const DWORD n =
      GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return name;
  full.resize(n);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The folder of this program's own executable, by the wide call, so that
// no name is lost to the code page and none is too long.
std::wstring own_directory_wide(std::string& why) {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) {
    why = windows_error_text(GetLastError());
    return {};
  }
  path.resize(n);
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    why = "the system does not name it";
    return {};
  }
  path.resize(slash);
  if (path.size() == 2 && path[1] == L':') path.push_back(L'\\');
  return path;
}

// The first program of one of the names in dir; false when none stands
// there. A folder that cannot be read (a drive without media, a share that
// is gone) is passed over, as cmd does.
bool look_in_wide(const std::wstring& dir, const std::vector<std::string>& names,
                  program_lookup& found) {
  for (const std::string& name : names) {
    const wchar_t last = dir.back();
    const std::wstring candidate =
        dir + (last == L'\\' || last == L'/' ? L"" : L"\\") + wide_of(name, CP_UTF8);
    if (is_regular_file(GetFileAttributesW(long_form(candidate).c_str()))) {
      found = {utf8_of(candidate), {}};
      return true;
    }
  }
  return false;
}

}  // namespace

std::string search_path() {
  // Read wide, so that no folder of it is a look-alike made by the code page.
  std::wstring path(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  return utf8_of(path);
}

std::string own_directory(std::string& why) {
  return utf8_of(own_directory_wide(why));
}

bool look_in(const std::string& dir, const std::vector<std::string>& names, program_lookup& found) {
  return look_in_wide(wide_of(dir, CP_UTF8), names, found);
}

namespace {

struct local_free {
  void operator()(LPWSTR* p) const { LocalFree(p); }
};

// A wide text in the system's code page, never by a look-alike (a fullwidth
// letter is not made its ASCII twin); held is false when the code page
// cannot hold it exactly, and the text then names something else.
std::string in_code_page(const wchar_t* wide, bool& held) {
  BOOL lossy = FALSE;
  const int size =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &lossy);
  held = size > 0 && !lossy;
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();  // the terminating NUL
  return text;
}

// Which arguments the code page holds exactly, by the wide command line
// that the ANSI one was made from.
std::vector<bool> arguments_held() {
  std::vector<bool> held;
  if (GetACP() == CP_UTF8) return held;
  int count = 0;
  const std::unique_ptr<LPWSTR, local_free> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide) return held;
  for (int i = 0; i < count; ++i) {
    bool exactly = false;
    in_code_page(wide.get()[i], exactly);
    held.push_back(exactly);
  }
  return held;
}

struct find_closer {
  void operator()(HANDLE h) const { FindClose(h); }
};

}  // namespace

struct walked_folder {
  std::wstring full;  // the verbatim form of its full path, no separator at its end
};

void walked_folder_closer::operator()(walked_folder* folder) const noexcept {
  delete folder;
}

namespace {

// The verbatim form of a name's full path, which the system takes as it
// stands: no trailing dot or blank dropped, no device name mapped.
std::wstring verbatim(const std::wstring& name) {
  if (name.compare(0, 4, L"\\\\?\\") == 0) return name;
  std::wstring full(32768, L'\0');
  const DWORD n =
      GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return name;
  full.resize(n);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
    full.pop_back();
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring under(const walked_folder& folder, const std::string& name) {
  const bool ends = !folder.full.empty() && folder.full.back() == L'\\';
  return folder.full + (ends ? L"" : L"\\") + wide_of(name, CP_ACP);
}

folder_open folder_at(const std::wstring& full, bool links_refused) {
  folder_open result;
  const DWORD a = GetFileAttributesW(full.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    result.reason = windows_error_text(GetLastError());
    return result;
  }
  result.not_folder = !(a & FILE_ATTRIBUTE_DIRECTORY);
  result.link = links_refused && (a & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!result.not_folder && !result.link) result.folder.reset(new walked_folder{full});
  return result;
}

}  // namespace

folder_open open_folder(const std::string& name) {
  return folder_at(verbatim(wide_of(name, CP_ACP)), false);
}

folder_open open_subfolder(const walked_folder& parent, const std::string& name) {
  return folder_at(under(parent, name), true);
}

folder_listing list_folder(const walked_folder& folder) {
  folder_listing listing;
  const std::wstring pattern = folder.full + L"\\*";
  WIN32_FIND_DATAW found{};
  HANDLE first = FindFirstFileW(pattern.c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    listing.done = code == ERROR_FILE_NOT_FOUND;
    if (!listing.done) listing.reason = windows_error_text(code);
    return listing;
  }
  const std::unique_ptr<void, find_closer> search(first);
  do {
    const std::wstring wide = found.cFileName;
    if (wide == L"." || wide == L"..") continue;
    bool held = false;
    std::string name = in_code_page(wide.c_str(), held);
    // Refused, the name is shown as it stands in the folder, never as the
    // look-alike the code page makes of it.
    if (!held) name = utf8_of(wide);
    const DWORD a = found.dwFileAttributes;
    const bool link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A junction or a link to a folder is not entered: it may lead back up.
    const entry_kind kind = !(a & FILE_ATTRIBUTE_DIRECTORY) ? ENTRY_FILE
                            : link                          ? ENTRY_FOLDER_LINK
                                                            : ENTRY_FOLDER;
    add_listed(listing, name, kind, held, link);
  } while (FindNextFileW(first, &found));
  const DWORD code = GetLastError();
  listing.done = code == ERROR_NO_MORE_FILES;
  if (!listing.done) listing.reason = windows_error_text(code);
  finish_listing(listing);
  return listing;
}

entry_open open_entry(const walked_folder& folder, const folder_entry& entry, const walked_folder&,
                      const std::string&, unsigned char* buffer, std::size_t capacity) {
  entry_open result;
  // Opened, COM1 may key a transmitter.
  if (is_windows_device_name(entry.name)) {
    result.not_itself = true;
    return result;
  }
  if (entry.link) {
    result.outside = true;
    return result;
  }
  const std::wstring full = under(folder, entry.name);
  HANDLE h = CreateFileW(full.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    result.file.reason = windows_error_text(GetLastError());
    return result;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
  if (!disk ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(h);
    result.file.kind =
        disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? NAME_DIRECTORY : NAME_OTHER;
    result.file.special = ENTRY_DEVICE;
    return result;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    result.file.reason = last_error_text();
    return result;
  }
  result.file.stream.reset(_fdopen(fd, "rb"));
  if (!result.file.stream) {
    result.file.reason = last_error_text();
    _close(fd);
    return result;
  }
  result.file.kind = NAME_REGULAR;
  result.file.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  read_whole_if_small(result.file, buffer, capacity);
  return result;
}

std::uint64_t raise_open_file_limit() {
  // A walk here holds names, not descriptors.
  return static_cast<std::uint64_t>(_getmaxstdio());
}

std::string argument_as_typed(int index) {
  int count = 0;
  const std::unique_ptr<LPWSTR, local_free> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide || index < 0 || index >= count) return {};
  return utf8_of(wide.get()[index]);
}

bool argument_held_exactly(int index) {
  static const std::vector<bool> held = arguments_held();
  return index < 0 || static_cast<std::size_t>(index) >= held.size() ||
         held[static_cast<std::size_t>(index)];
}

program_end run_program(const std::string& path, const std::vector<std::string>& args) {
  std::string command_line;
  for (const std::string& arg : args) {
    if (!command_line.empty()) command_line.push_back(' ');
    command_line += windows_quoted(arg);
  }
  // The path is find_program's, in UTF-8; the arguments are the code
  // page's, as this program got them.
  std::wstring wide_line = wide_of(command_line, CP_ACP);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A name past 260 characters starts by its short form, where the file
  // system keeps one.
  std::wstring program = wide_of(path, CP_UTF8);
  if (program.size() >= MAX_PATH) {
    const std::wstring long_name = long_form(program);
    std::wstring short_name(32768, L'\0');
    const DWORD n = GetShortPathNameW(long_name.c_str(), short_name.data(),
                                      static_cast<DWORD>(short_name.size()));
    short_name.resize(n < short_name.size() ? n : 0);
    program = short_name.empty() ? long_name : short_name;
  }
  if (!CreateProcessW(program.c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process))
    return {PROGRAM_NOT_STARTED, windows_error_text(GetLastError())};
  const bool ended = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0;
  DWORD code = 0;
  const bool got = ended && GetExitCodeProcess(process.hProcess, &code);
  const DWORD failure = GetLastError();
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!got) return {PROGRAM_LOST, windows_error_text(failure)};
  // An exit code as it is; an exception code such as 0xC0000005 (which no
  // int holds) as 256 plus its low 16 bits.
  if (code <= 0x7FFFFFFF) return {static_cast<int>(code), {}};
  return {256 + static_cast<int>(code & 0xFFFF), {}};
}
