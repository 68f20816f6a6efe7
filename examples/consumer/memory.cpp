// Makes an upload file of a body held in memory, in memory, with no stream
// until the whole file is written out: a program built on libupwrap.
//   memory <upload file> <from> <to> <title>
#include <upwrap/upload_header.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) return 1;
  static const char body[] = "Hello from memory\n";

  // The record owns nothing; what it points to lives until make_upload
  // returns. A new record holds every number 0 and every reference null.
  upwrap::header_info info;
  info.create_time = static_cast<std::uint32_t>(std::time(nullptr));
  std::uint8_t compression_type = 0;
  info.compression_type = &compression_type;
  info.user_filename = "hello.txt";
  info.source = argv[2];
  info.destination = argv[3];
  info.title = argv[4];

  // The header, the body and every value finishing fills in, at once.
  const std::vector<unsigned char> file =
      upwrap::make_upload(info, reinterpret_cast<const unsigned char*>(body), std::strlen(body));
  // "x": never over a file that stands there.
  std::FILE* out = file.empty() ? nullptr : std::fopen(argv[1], "wxb");
  if (!out) return 2;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written ? 0 : 3;
}
