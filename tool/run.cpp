// One run of upwrap, from the command line to the exit status.
#include <cstdio>
#include <ctime>
#include <new>

#include "platform.h"
#include "upwrap.h"

namespace {

// The format can state a file size of 32 bits, and the largest header the
// dialogue can make must fit beside the body: the mandatory and extended
// groups with two full addresses, the two one-byte items and six full texts.
constexpr std::uint64_t LARGEST_HEADER = 80 + (46 + 255 + 255) + 2 * 4 + 6 * (3 + 255);
constexpr std::uint64_t LARGEST_BODY = 0xFFFFFFFFULL - LARGEST_HEADER;

std::string in_angles(const char* before, const std::string& name, const char* after) {
  return before + ("<" + name + ">") + after;
}

int run_with(run_settings& settings, int argc, char** argv) {
  const bool silent = settings.silent;
  report(silent, "upwrap.exe version [" + build_version(__DATE__, __TIME__) + "]\n\n");

  if (argc < 2) {
    show_usage(silent);
    return STATUS_USAGE;
  }
  const std::string input_name = argv[1];

  input_file input = open_input_file(input_name);
  if (!input.stream) {
    if (input.missing)
      report_error(silent, in_angles("Input file ", input_name, " does not exist."));
    else
      report_error(
          silent, in_angles("Input file ", input_name, " cannot be opened: ") + input.reason + ".");
    return STATUS_NO_INPUT;
  }
  if (input.size > LARGEST_BODY) {
    report_error(silent, in_angles("Input file ", input_name, " is too large: an upload file ") +
                             "holds at most " + std::to_string(LARGEST_BODY) + " bytes of body.");
    return STATUS_NO_INPUT;
  }

  const int exists = settings.output_name.empty()
                         ? default_output_name(settings.output_name, input_name)
                         : output_exists(settings.output_name);
  const std::string& output_name = settings.output_name;
  const std::string exists_message = in_angles("Output ", output_name, " already exists.\n");
  if (exists) {
    report_error(silent, exists_message);
    return STATUS_OUTPUT_EXISTS;
  }

  header_info info;
  clear_header_info(info);
  std::uint8_t compression_type = 0;
  info.file_name = "        ";
  info.file_ext = "   ";
  info.file_number = 0;
  info.create_time = static_cast<std::uint32_t>(std::time(nullptr));
  info.compression_type = &compression_type;
  info.user_filename = argv[1];

  dialogue_answers answers;
  enter_header_values(info, answers, stdin, silent, settings.ask_bid,
                      settings.ask_bbs_message_type);

  // Created only where nothing stands yet, so no file, link or late-comer at
  // the name is ever overwritten.
  new_file created = create_new_file(output_name);
  if (!created.stream) {
    if (created.exists) {
      report_error(silent, exists_message);
      return STATUS_OUTPUT_EXISTS;
    }
    report_error(silent, in_angles("Output file ", output_name, " cannot be created: ") +
                             created.reason + ".");
    return STATUS_COPY_FAILED;
  }

  int status = STATUS_WRITTEN;
  {
    file_ptr output = std::move(created.stream);
    write_header(info, output.get());
    std::fseek(output.get(), 0, SEEK_END);
    const int copied = copy_body(input.stream.get(), output.get());
    input.stream.reset();
    // A close that fails has lost data as surely as a failed write.
    const int closed = std::fclose(output.release());
    if (copied != 0 || closed != 0) {
      report_error(silent, "Failure copying body into output file.");
      status = STATUS_COPY_FAILED;
    }
  }

  {
    file_ptr output(std::fopen(output_name.c_str(), "rb+"));
    if (!output) {
      report_error(silent, in_angles("Output file ", output_name, " cannot be reopened: ") +
                               last_error_text() + ".");
      return STATUS_COPY_FAILED;
    }
    finish_header(output.get());
  }

  answers.compression_description.reset();
  answers.file_description.reset();

  if (run_validator(output_name, silent) == STATUS_REJECTED) status = STATUS_REJECTED;
  if (status == STATUS_WRITTEN)
    report(silent, in_angles("\nUpload file ready in ", output_name, ".\n"));
  return status;
}

}  // namespace

int run_upwrap(int argc, char** argv) {
  prepare_console();
  run_settings settings;
  parse_options(argc, argv, settings);
  try {
    return run_with(settings, argc, argv);
  } catch (const std::bad_alloc&) {
    report_error(settings.silent, "Memory allocation failure.");
    return STATUS_COPY_FAILED;
  }
}
