/*
 * Runs the command-line programs inside a temporary directory and judges their output and the
 * upload files they leave. A call carries arguments, environment changes and standard input; the
 * runner forks, starts the program, waits, and returns its exit status or signal with the captured
 * output. Trouble in the runner's own set-up is thrown, so it cannot pass for a result of the
 * program. Further functions build the expected prompts and recompute an upload's sizes and
 * checksums from its bytes, answering with an empty text when all agrees.
 */
#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include <upwrap/upload_header.h>

using namespace upwrap;

// POSIX leaves this declaration to the program; run takes it as the base of the child's
// environment.
extern char** environ;

namespace fs = std::filesystem;

temp_dir::temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "upwrap-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so path can be set only afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

temp_dir::~temp_dir() {
  // The walk reaches a directory before its contents, so the rights are back before the iterator
  // descends. Links are passed over because changing rights through one would alter its target,
  // perhaps outside this tree.
  std::error_code ec;
  // Tests may have taken rights away; give them back so all can go.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (!it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

void temp_dir::write(const std::string& name, const bytes& data) const {
  std::ofstream f(path / name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer first, so an error that appears only then, such as a full disk, is
  // still seen by the test below.
  f.close();
  if (!f) throw std::runtime_error("test harness: cannot write " + (path / name).string());
}

void temp_dir::write(const std::string& name, const std::string& text) const {
  write(name, bytes(text.begin(), text.end()));
}

void temp_dir::script(const std::string& name, const std::string& body) const {
  write(name, "#!/bin/sh\n" + body);
  // This replaces the mode with 0744 whatever the umask; execve needs the execute bit.
  fs::permissions(path / name,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A file that cannot be opened reads as empty; exists tells the two apart.
bytes temp_dir::read(const std::string& name) const {
  std::ifstream f(path / name, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool temp_dir::exists(const std::string& name) const {
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link counts as existing.
  return fs::symlink_status(path / name, ec).type() != fs::file_type::not_found;
}

namespace {

// A failure of the harness itself must fail the test, never read as the
// program's own empty output or clean exit.
[[noreturn]] void harness_failure(const std::string& what) {
  // errno is read here, so a caller must come straight from the failed call or set errno first, as
  // run does for the child.
  throw std::runtime_error("test harness: " + what + ": " + std::strerror(errno));
}

std::string slurp(int fd) {
  std::string out;
  // The child wrote through a duplicate that shares this descriptor's offset, which therefore
  // stands behind the output.
  if (lseek(fd, 0, SEEK_SET) != 0) harness_failure("cannot rewind captured output");
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  if (n < 0) harness_failure("cannot read captured output");
  return out;
}

// An unnamed temporary file, closed when it goes out of scope.
struct temp_fd {
  int fd;
  temp_fd() {
    std::string name = (fs::temp_directory_path() / "upwrap-io-XXXXXX").string();
    fd = mkstemp(name.data());
    if (fd < 0) harness_failure("cannot make a temporary file");
    // The name goes at once, but the file lives until its last descriptor is closed, so nothing is
    // left over even after an exception.
    unlink(name.c_str());
  }
  ~temp_fd() { close(fd); }
  // A copy would close the same number twice, and the second close could hit a descriptor opened
  // in between.
  temp_fd(const temp_fd&) = delete;
  temp_fd& operator=(const temp_fd&) = delete;
};

}  // namespace

cli_result temp_dir::run(const cli_call& call) const {
  // Files instead of pipes let the program write any amount while the parent merely waits; a full
  // pipe would block both.
  const temp_fd in_file, out_file, err_file;
  const int in = in_file.fd, out = out_file.fd, err = err_file.fd;
  // The leading :: picks the system call, as a plain write would find the member function.
  if (::write(in, call.input.data(), call.input.size()) != static_cast<ssize_t>(call.input.size()))
    harness_failure("cannot prepare standard input");
  if (lseek(in, 0, SEEK_SET) != 0) harness_failure("cannot rewind standard input");

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Only the first '=' divides, so "A=b=c" becomes A with the value "b=c".
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // An entry with a value sets or replaces the variable; one without a value removes it from what
  // was inherited.
  for (const auto& [name, value] : call.env) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env)
    env_text.push_back(name + "=" + value);
  // These pointers lead into env_text and args, which must not grow or go away before execve. Both
  // lists end in the null that execve requires.
  std::vector<char*> envp, argv;
  for (std::string& s : env_text)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = call.argv;
  for (std::string& s : args)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  // The child tells a failure of its own set-up through this pipe, which
  // closes unread when execve succeeds.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) harness_failure("cannot make a pipe");
  const pid_t pid = fork();
  if (pid < 0) harness_failure("cannot fork");
  if (pid == 0) {
    const auto fail = [&](char step) {
      const char message[2] = {step, static_cast<char>(errno)};
      if (::write(report[1], message, 2) < 0) _exit(125);
      // _exit skips the exit handlers and stdio buffers that the child inherited and that belong
      // to the parent.
      _exit(125);
    };
    if (call.close_input ? close(0) != 0 : dup2(in, 0) != 0) fail('i');
    if (dup2(out, 1) != 1 || dup2(err, 2) != 2) fail('o');
    // This comes before execve, so a relative program path is resolved from the temporary
    // directory. execve does not search PATH.
    if (chdir(path.c_str()) != 0) fail('d');
    execve(argv[0], argv.data(), envp.data());
    fail('x');
  }
  // While the parent held this end open, the read below would never meet the end of the pipe after
  // a successful start.
  close(report[1]);
  char child_failure[2];
  const ssize_t told = ::read(report[0], child_failure, sizeof child_failure);
  close(report[0]);
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid) harness_failure("cannot wait for the program");
  if (told > 0) {
    // The child's errno is put in place here so that harness_failure describes the child's error,
    // not one of the parent's.
    errno = told == 2 ? child_failure[1] : 0;
    harness_failure(std::string("the child could not ") +
                    (child_failure[0] == 'x'   ? "start " + call.argv.at(0)
                     : child_failure[0] == 'd' ? "enter " + path.string()
                                               : "set up its standard streams"));
  }
  cli_result r;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// unshare maps the caller to root in a new user namespace with its own mounts, so they vanish with
// the shell. A refused namespace and a failing command both give false, but an unshare that cannot
// be started throws from run.
bool mounts_in_a_namespace(const temp_dir& dir, const std::string& mount) {
  return dir.run({.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", mount}}).status == 0;
}

std::string upwrap_path() {
  return UPWRAP_BIN;
}
std::string upwrap_beside_kvt_path() {
  return UPWRAP_BESIDE_KVT_BIN;
}
std::string kvt_path() {
  return KVT_BIN;
}
std::string spool_path() {
  return KVT_SPOOL_BIN;
}

namespace {
const std::regex BANNER("^upwrap\\.exe version \\[[0-9]{6,7}[a-x]\\]\n\n");
}

bool starts_with_banner(const std::string& out) {
  return std::regex_search(out, BANNER);
}

std::string without_banner(const std::string& out) {
  std::smatch m;
  // The marker makes a comparison with the expected text fail when the banner is absent.
  if (!std::regex_search(out, m, BANNER)) return "<no banner>" + out;
  return m.suffix();
}

namespace {
const std::string FILE_TYPE_MENU =
    "File types:  0=text, 2=BBS export, 6=.exe, 7=.com, 8=NASA keps, 9=AMSAT keps\n"
    "             12=misc. binary.  255=other\n"
    "Select type: ";
const std::string COMPRESSION_MENU =
    "Compression methods:          0=none, 1=pkarc, 2=pkzip, 255=other.\n"
    "How is input file compressed: ";
}  // namespace

// Prompts follow one another without line breaks because input from a file is not echoed. With
// only bid set, "BID : " stands between "Key words: " and the file type menu.
std::string dialogue_prompts(bool bid, bool bbs, bool file_description,
                             bool compression_description) {
  std::string p = "Source Address: Destination Address: Message Title: Key words: ";
  if (bid) p += "BID : ";
  if (bbs)
    p += "BBS message type: is an optional 1-character field.\n"
         "Enter BBS message type character: ";
  p += FILE_TYPE_MENU;
  if (file_description) p += "Enter a brief description of this file type: ";
  p += COMPRESSION_MENU;
  if (compression_description) p += "Enter a brief description of this compression method: ";
  return p;
}

// Must stay below the menu texts: constants in one file are initialised from top to bottom, and
// this one reads them.
const std::string DIALOGUE = dialogue_prompts(false, false, false, false);

// Names the first value that disagrees with the file's bytes. The last modified time is only
// required not to be 0, since the right moment is unknown here.
std::string computed_values_fault(const bytes& file) {
  const parsed_upload u = parse_upload(file);
  if (!u.header_length) return "no header";
  const parsed_item* size = find_parsed(u, ITEM_FILE_SIZE);
  const parsed_item* modified = find_parsed(u, ITEM_LAST_MODIFIED);
  const parsed_item* body_sum = find_parsed(u, ITEM_BODY_CHECKSUM);
  const parsed_item* header_sum = find_parsed(u, ITEM_HEADER_CHECKSUM);
  const parsed_item* offset = find_parsed(u, ITEM_BODY_OFFSET);
  if (!size || !modified || !body_sum || !header_sum || !offset) return "an item is missing";
  if (value_of(*size) != file.size()) return "file size " + std::to_string(value_of(*size));
  if (value_of(*offset) != u.header_length) return "body offset";
  if (value_of(*modified) == 0) return "last modified is 0";
  std::uint32_t sum = 0;
  for (std::size_t i = u.header_length; i < file.size(); ++i)
    sum += file[i];
  if (value_of(*body_sum) != sum % 65536) return "body checksum";
  sum = 0;
  for (std::size_t i = 0; i < u.header_length; ++i)
    sum += file[i];
  // The header checksum counts its own two bytes as zero, so they are taken out again: stored as
  // 26 01, they take 0x27 off the sum.
  sum -= std::uint32_t{header_sum->value[0]} + header_sum->value[1];
  if (value_of(*header_sum) != sum % 65536) return "header checksum";
  return "";
}

std::string upload_fault(const bytes& file, const bytes& input) {
  if (std::string fault = computed_values_fault(file); !fault.empty()) return fault;
  const std::size_t header = parse_upload(file).header_length;
  // Both ends are given, so a body that is merely a prefix of the input, or longer than it, fails
  // too.
  if (!std::equal(file.begin() + static_cast<long>(header), file.end(), input.begin(), input.end()))
    return "the body is not the input";
  return "";
}

std::string uploads_not_whole(const temp_dir& dir) {
  std::string faults;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir.path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    // Only upload files are read whole; a test's large inputs are not.
    {
      std::ifstream start(it->path(), std::ios::binary);
      // Compared as char literals, since a plain 0xAA would never equal a signed char.
      char magic[2] = {};
      if (!start.read(magic, 2) || magic[0] != '\xAA' || magic[1] != '\x55') continue;
    }
    const std::string name = fs::relative(it->path(), dir.path).string();
    const bytes file = dir.read(name);
    const parsed_upload u = parse_upload(file);
    const parsed_item* size = find_parsed(u, ITEM_FILE_SIZE);
    const parsed_item* input_name = find_parsed(u, ITEM_USER_FILENAME);
    // Only a file whose size item matches its real size is judged, and only if it names an input
    // that still exists; others are passed over.
    if (!size || !input_name || value_of(*size) != file.size()) continue;
    const fs::path input =
        dir.path / std::string(input_name->value.begin(), input_name->value.end());
    if (!fs::is_regular_file(input, ec)) continue;
    std::ifstream f(input, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const bytes expected((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (upload_fault(file, expected) != "")
      faults += name + ": " + upload_fault(file, expected) + "\n";
  }
  return faults;
}

// The file with both time items set to 0 and the header checksum made
// anew: what two runs at different moments must share byte for byte.
bytes without_times(bytes file) {
  const parsed_upload u = parse_upload(file);
  std::size_t checksum_at = 0;
  for (const parsed_item& i : u.items) {
    const std::size_t value_at = i.offset + ITEM_OVERHEAD;
    if (i.id == ITEM_CREATE_TIME || i.id == ITEM_LAST_MODIFIED)
      for (std::size_t k = 0; k < i.value.size(); ++k)
        file[value_at + k] = 0;
    if (i.id == ITEM_HEADER_CHECKSUM) checksum_at = value_at;
  }
  // The checksum bytes must be zero before the header is summed, as they do not count themselves.
  // The file must contain that item, or checksum_at would still be 0.
  file[checksum_at] = file[checksum_at + 1] = 0;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < u.header_length; ++i)
    sum += file[i];
  // The low byte goes first and bits above the sixteenth are dropped: a sum of 0x11234 is stored
  // as 34 12.
  file[checksum_at] = static_cast<unsigned char>(sum & 0xFF);
  file[checksum_at + 1] = static_cast<unsigned char>((sum >> 8) & 0xFF);
  return file;
}
