// One run of upwrap, from the command line to the exit status. Each step
// answers the status the run ends with, or nothing to go on (a step).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <new>
#include <string_view>

#include "platform.h"
#include "upwrap.h"

using namespace upwrap;

namespace {

// What one of the run's steps answers: the status the run ends with, or
// nothing to go on.
using step = std::optional<run_status>;
constexpr step GO_ON = std::nullopt;

std::string in_angles(const char* before, const std::string& name, const char* after) {
  return before + ("<" + name + ">") + after;
}

// The system's reason for the failure just met, or otherwise.
std::string reason_now(const char* otherwise) {
  return errno != 0 ? last_error_text() : otherwise;
}

std::string exists_message(const std::string& output_name) {
  return in_angles("Output ", output_name, " already exists.\n");
}

// report_error's form without taking memory, for when memory or the run
// itself has failed.
void report_last_resort(bool silent, const char* text, const char* detail) noexcept {
  if (silent) return;
  std::fputs("ERROR - ", stdout);
  std::fputs(text, stdout);
  std::fputs(detail, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// The run's settings, for the one place that cannot be handed them: the
// runtime ends a run there when even an exception cannot be made, which
// only happens when memory has run out.
const run_settings* the_settings = nullptr;

[[noreturn]] void end_on_terminate() {
  report_last_resort(the_settings && the_settings->silent, "Memory allocation failure.", "");
  std::_Exit(STATUS_COPY_FAILED);
}

step open_input(const std::string& input_name, bool silent, input_file& input) {
  // A look-alike of the name typed would be another file.
  if (!argument_held_exactly(1)) {
    report_error(silent,
                 in_angles("Input file ", input_name, " cannot be opened: ") + NAME_NOT_HELD + ".");
    return STATUS_NO_INPUT;
  }
  input = open_input_file(input_name);
  if (!input.stream) {
    if (input.missing)
      report_error(silent, in_angles("Input file ", input_name, " does not exist."));
    else
      report_error(
          silent, in_angles("Input file ", input_name, " cannot be opened: ") + input.reason + ".");
    return STATUS_NO_INPUT;
  }
  if (input.size > LARGEST_BODY) {
    report_error(silent, in_angles("Input file ", input_name,
                                   " is too large: an upload file holds at most ") +
                             std::to_string(LARGEST_BODY) + " bytes of body.");
    return STATUS_NO_INPUT;
  }
  return GO_ON;
}

// The upload file's name, as /o gave it or made from the input's; taken
// tells that something stands there already.
std::string settled_output_name(const run_settings& settings, const std::string& input_name,
                                bool& taken) {
  std::string name = settings.output_name;
  taken = name.empty() ? default_output_name(name, input_name) != 0 : output_exists(name) != 0;
  return name;
}

// Whether the upload file can be made at its name, said before the first
// question: not by a look-alike of the name given, not where anything
// stands, and not where creating a file is certain to fail.
step check_output_name(const std::string& output_name, bool held, bool taken, bool silent) {
  if (!held) {
    report_error(silent, in_angles("Output file ", output_name, " cannot be created: ") +
                             NAME_NOT_HELD + ".");
    return STATUS_COPY_FAILED;
  }
  if (taken) {
    report_error(silent, exists_message(output_name));
    return STATUS_OUTPUT_EXISTS;
  }
  if (const std::string refused = creation_refused(output_name); !refused.empty()) {
    report_error(silent,
                 in_angles("Output file ", output_name, " cannot be created: ") + refused + ".");
    return STATUS_COPY_FAILED;
  }
  return GO_ON;
}

// The values the run fixes itself; the dialogue adds the rest.
void prepare_record(header_info& info, std::uint8_t& compression_type, const char* input_name) {
  clear_header_info(info);
  info.file_name = "        ";
  info.file_ext = "   ";
  info.file_number = 0;
  info.create_time = static_cast<std::uint32_t>(std::time(nullptr));
  info.compression_type = &compression_type;
  info.user_filename = input_name;
}

constexpr const char* UTF16_ANSWERS =
    "The answers are UTF-16 text, which upwrap cannot read: save them as UTF-8 "
    "or ANSI text (in PowerShell, Set-Content -Encoding utf8).";

// The answers file of /a, read where the dialogue would run, as the
// dialogue's own answers, held in memory; nothing without /a.
// No answers file comes near this; a larger one is a mistake, and reading
// it whole could take all memory.
constexpr std::size_t LARGEST_ANSWERS = std::size_t{1} << 20;

step answers_by_name(const run_settings& settings, std::optional<std::string>& named) {
  if (settings.answers_file.empty()) return GO_ON;
  const std::string& name = settings.answers_file;
  // A look-alike of the name typed would be another file.
  if (!settings.answers_file_held) {
    report_error(settings.silent,
                 in_angles("Answers file ", name, " cannot be read: ") + NAME_NOT_HELD + ".");
    return STATUS_USAGE;
  }
  std::string content;
  errno = 0;
  file_ptr file(std::fopen(name.c_str(), "rb"));
  const std::optional<file_state> state = file ? regular_file_state(file.get()) : std::nullopt;
  bool read = static_cast<bool>(state);
  const auto too_large = [&] {
    report_error(settings.silent, in_angles("Answers file ", name, " is larger than 1 MiB."));
    return STATUS_USAGE;
  };
  if (read && state->size > LARGEST_ANSWERS) return too_large();
  if (read) {
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
      // It may grow while it is read.
      if (content.size() + got > LARGEST_ANSWERS) return too_large();
      content.append(block, got);
    }
    read = !std::ferror(file.get());
  }
  if (!read) {
    report_error(settings.silent,
                 in_angles("Answers file ", name, " cannot be read: ") +
                     (file && errno == 0 ? "it is not a regular file" : reason_now("read error")) +
                     ".");
    return STATUS_USAGE;
  }
  const answers_text answers =
      answers_from_file(content, name, settings.ask_bid, settings.ask_bbs_message_type);
  if (answers.utf16) {
    report_error(settings.silent, UTF16_ANSWERS);
    return STATUS_NO_INPUT;
  }
  if (!answers.error.empty()) {
    report_error(settings.silent, answers.error);
    return STATUS_USAGE;
  }
  named = answers.stream;
  return GO_ON;
}

// Memory that runs out while the answers file is read is that file's
// failure, a usage error like its others.
step answers_by_name_or_no_memory(const run_settings& settings, std::optional<std::string>& named) {
  try {
    return answers_by_name(settings, named);
  } catch (const std::bad_alloc&) {
    report_last_resort(settings.silent, "Answers file cannot be read: out of memory.", "");
    return STATUS_USAGE;
  }
}

// Created only where nothing stands yet, so no file, link or late-comer at
// the name is ever overwritten.
step create_output(const std::string& output_name, bool silent, file_ptr& output) {
  new_file created = create_new_file(output_name);
  if (created.stream) {
    output = std::move(created.stream);
    return GO_ON;
  }
  if (created.exists) {
    report_error(silent, exists_message(output_name));
    return STATUS_OUTPUT_EXISTS;
  }
  report_error(silent, in_angles("Output file ", output_name, " cannot be created: ") +
                           created.reason + ".");
  return STATUS_COPY_FAILED;
}

// The body written and its sum, for the finishing.
struct copied_body {
  std::uint64_t length = 0;
  std::uint16_t sum = 0;
};

// What stopped the copy: failed, with the line that says why where there is
// more to say than that the copy failed.
struct copy_stop {
  bool failed = false;
  std::string line;
  bool nothing_written = false;  // stopped before the header: the empty file goes again
};

// Writes the header, then the input behind it, exactly the bytes it held
// just before the copy: an input that shrinks, grows or is rewritten in the
// meantime gives a body it never held at any moment. body is what was
// copied, and its sum, for the finishing.
copy_stop write_and_copy_body(const header_info& info, std::FILE* input, std::FILE* output,
                              const std::string& input_name, const std::string& output_name,
                              copied_body& body) {
  // A program that holds the input open for writing has not finished it:
  // a copy could catch it in the middle of a write, and a second read agree.
  const input_watch watch = watch_for_writers(input);
  if (watch == WATCH_WRITERS)
    return {true,
            in_angles("Input file ", input_name,
                      " is open for writing in another program; run upwrap again when it is "
                      "finished."),
            true};
  errno = 0;
  if (write_header(info, output) != RESULT_OK || std::fflush(output) != 0) {
    const std::string reason = reason_now("write error");
    end_watch(input, watch);
    return {true, in_angles("Output file ", output_name, " cannot be written: ") + reason + "."};
  }
  const std::optional<file_state> header = regular_file_state(output);
  const std::optional<file_state> before = regular_file_state(input);
  if (!header || !before || std::fseek(output, 0, SEEK_END) != 0) {
    end_watch(input, watch);
    return {true, {}};
  }
  const std::uint64_t limit = std::min(before->size, LARGEST_BODY);
  bool past_limit = false;
  body = {before->size, 0};
  const int copied = copy_body(input, output, limit, body.sum, &past_limit);
  const bool opened_for_writing = end_watch(input, watch);
  if (past_limit && limit == LARGEST_BODY)
    return {true, in_angles("Input file ", input_name, " grew past ") +
                      std::to_string(LARGEST_BODY) +
                      " bytes, more body than an upload file can hold."};
  if (copied != RESULT_OK && !past_limit) return {true, {}};
  const std::optional<file_state> after = regular_file_state(input);
  const std::optional<file_state> written = regular_file_state(output);
  if (past_limit || !after || *after != *before || !written ||
      written->size != header->size + before->size || opened_for_writing ||
      (writers_may_be_unseen(input, watch) && !same_body(input, output, header->size)))
    return {true, in_angles("Input file ", input_name, " changed while it was copied.")};
  return {};
}

step write_and_copy(const header_info& info, input_file& input, const std::string& input_name,
                    std::FILE* output, const std::string& output_name, bool silent,
                    copied_body& body) {
  const copy_stop stop =
      write_and_copy_body(info, input.stream.get(), output, input_name, output_name, body);
  input.stream.reset();
  if (!stop.failed) return GO_ON;
  if (stop.nothing_written) {
    // Only the file we made, never a newcomer at the name.
    if (name_leads_to(output_name, identity_of(output))) std::remove(output_name.c_str());
    report_error(silent, stop.line);
    return STATUS_COPY_FAILED;
  }
  // The header keeps the values it was written with, so no validator takes
  // the truncated file for a whole one; none is asked to.
  if (!stop.line.empty()) report_error(silent, stop.line);
  report_error(silent, "Failure copying body into output file.");
  return STATUS_COPY_FAILED;
}

// Completes the upload file through the stream it was created with, so a
// name swapped in the meantime leads us to no other file, and closes it.
// false, with the system's reason, when any step failed.
bool finish_and_close(file_ptr output, const copied_body& body, file_identity& identity,
                      std::string& reason) {
  errno = 0;
  // The sum made during the copy: the body is not read back for it. The
  // validator still reads the whole file, as a stranger would.
  bool done = finish_header_summed(output.get(), body.length, body.sum,
                                   static_cast<std::uint32_t>(std::time(nullptr))) == RESULT_OK;
  if (!done) reason = errno != 0 ? last_error_text() : "its header could not be completed";
  if (done) {
    identity = identity_of(output.get());
    done = identity.known;
    if (!done) reason = last_error_text();
  }
  errno = 0;
  // A close that fails has lost data as surely as a failed write.
  if (std::fclose(output.release()) != 0 && done) {
    done = false;
    reason = errno != 0 ? last_error_text() : "it could not be closed";
  }
  return done;
}

step finish_output(file_ptr output, const copied_body& body, const std::string& output_name,
                   bool silent) {
  file_identity identity;
  std::string reason;
  if (!finish_and_close(std::move(output), body, identity, reason)) {
    report_error(silent,
                 in_angles("Output file ", output_name, " cannot be finished: ") + reason + ".");
    return STATUS_COPY_FAILED;
  }
  // The validator can only be given the name: it must still be our file.
  if (!name_leads_to(output_name, identity)) {
    report_error(silent, in_angles("Output file ", output_name,
                                   name_is_taken(output_name)
                                       ? " was replaced by another file while it was written."
                                       : " was removed while it was written."));
    return STATUS_COPY_FAILED;
  }
  return GO_ON;
}

// Whether the only argument is one of words and no file of that name could
// be meant: a file called --help is wrapped as any other.
bool asks_for(int argc, char** argv, std::initializer_list<std::string_view> words) {
  if (argc != 2) return false;
  const std::string_view only = argv[1];
  return std::find(words.begin(), words.end(), only) != words.end() && !name_is_taken(argv[1]);
}

// A slip in a script's command line ends the run before the first
// question: an empty variable after /o is no request for the default name,
// and the answers of /a must not come from elsewhere.
step script_slip(const run_settings& settings) {
  const bool silent = settings.silent;
  if (settings.answers_switch && settings.answers_file.empty()) {
    report_error(silent, "/a must be followed by a file name.");
    return STATUS_USAGE;
  }
  const bool script = settings.answers_switch || settings.insist_on_verdict;
  if (script && (settings.unknown_switch || settings.output_switch_last)) return STATUS_USAGE;
  if (settings.output_name_empty) {
    report_error(silent, "/o must be followed by a file name, not an empty one.");
    return STATUS_COPY_FAILED;
  }
  return GO_ON;
}

int run_with(const run_settings& settings, int argc, char** argv) {
  const bool silent = settings.silent;
  if (asks_for(argc, argv, {"--version"})) {
    report(silent, std::string("upwrap ") + UPWRAP_VERSION_STRING + " (libupwrap " +
                       upwrap::version() + ")\n");
    return STATUS_WRITTEN;
  }
  report(silent, "upwrap.exe version [" + build_version(__DATE__, __TIME__) + "]\n\n");
  if (asks_for(argc, argv, {"--help", "-h", "/?", "/h"})) {
    show_usage(silent);
    return STATUS_WRITTEN;
  }
  if (argc < 2) {
    show_usage(silent);
    return STATUS_USAGE;
  }
  if (const step end = script_slip(settings)) return *end;
  const std::string input_name = argv[1];

  input_file input;
  if (const step end = open_input(input_name, silent, input)) return *end;
  bool taken = false;
  const std::string output_name = settled_output_name(settings, input_name, taken);
  if (const step end = check_output_name(output_name, settings.output_name_held, taken, silent))
    return *end;

  header_info info;
  std::uint8_t compression_type = 0;
  prepare_record(info, compression_type, argv[1]);
  std::optional<std::string> named_answers;
  if (const step end = answers_by_name_or_no_memory(settings, named_answers)) return *end;
  dialogue_answers answers;
  answer_input from;
  if (named_answers)
    from.text = *named_answers;
  else
    from.stream = stdin;
  // With the answers by name no question is shown.
  if (!enter_header_values(info, answers, from, silent || named_answers.has_value(),
                           settings.ask_bid, settings.ask_bbs_message_type)) {
    report_error(silent, UTF16_ANSWERS);
    return STATUS_NO_INPUT;
  }

  file_ptr output;
  if (const step end = create_output(output_name, silent, output)) return *end;
  copied_body body;
  if (const step end =
          write_and_copy(info, input, input_name, output.get(), output_name, silent, body))
    return *end;
  if (const step end = finish_output(std::move(output), body, output_name, silent)) return *end;
  answers.compression_description.reset();
  answers.file_description.reset();

  const int status = run_validator(output_name, silent, settings.insist_on_verdict);
  if (status == STATUS_WRITTEN)
    report(silent, in_angles("\nUpload file ready in ", output_name, ".\n"));
  return status;
}

// Every failure is told as the run's own, and /s silences it too.
int run_caught(run_settings& settings, int argc, char** argv) noexcept {
  try {
    parse_options(argc, argv, settings);
    return run_with(settings, argc, argv);
  } catch (const std::bad_alloc&) {
    report_last_resort(settings.silent, "Memory allocation failure.", "");
  } catch (const std::exception& e) {
    report_last_resort(settings.silent, "Unexpected failure: ", e.what());
  } catch (...) {
    report_last_resort(settings.silent, "Unexpected failure.", "");
  }
  return STATUS_COPY_FAILED;
}

}  // namespace

int run_upwrap(int argc, char** argv) noexcept {
  open_missing_standard_streams();
  prepare_console();
  run_settings settings;
  the_settings = &settings;
  std::set_terminate(end_on_terminate);
  const int status = run_caught(settings, argc, argv);
  the_settings = nullptr;
  return status;
}
