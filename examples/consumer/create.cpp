// Makes an upload file of a file, as upwrap does with the answers given on
// the command line, and checks it: a program built on libupwrap.
//   create <input> <upload file> <from> <to> <title> <key words>
#include <upwrap/check.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

// Copies what is left of in to the end of out; false on a read error.
bool copy_rest(std::FILE* in, std::FILE* out) {
  static unsigned char block[64 * 1024];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0)
    std::fwrite(block, 1, got, out);
  return !std::ferror(in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return 1;
  std::FILE* body = std::fopen(argv[1], "rb");
  // "x": never over a file that stands there.
  std::FILE* upload = body ? std::fopen(argv[2], "wxb+") : nullptr;
  if (!upload) return 2;

  // The record: what upwrap fixes itself, then the answers. It owns
  // nothing; everything it points to lives until write_header returns.
  upwrap::header_info info;
  upwrap::clear_header_info(info);
  info.file_name = "        ";
  info.file_ext = "   ";
  info.create_time = static_cast<std::uint32_t>(std::time(nullptr));
  std::uint8_t compression_type = 0;
  info.compression_type = &compression_type;
  info.user_filename = argv[1];
  info.source = argv[3];
  info.destination = argv[4];
  info.title = argv[5];
  info.keywords = argv[6];

  // The header, the body behind it, then sizes, times and sums in place.
  const bool written = upwrap::write_header(info, upload) == upwrap::RESULT_OK &&
                       copy_rest(body, upload) && std::fflush(upload) == 0 &&
                       upwrap::finish_header(upload) == upwrap::RESULT_OK;
  std::fclose(body);
  std::rewind(upload);
  const int verdict = written ? upwrap::verdict_of(upwrap::check_upload(upload, false)) : 3;
  std::fclose(upload);
  std::printf("verdict %d\n", verdict);
  return verdict;
}
