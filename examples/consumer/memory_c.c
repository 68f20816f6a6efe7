/* Makes an upload file of a body held in memory, in C, on libupwrap's C
   interface, and writes it to a new file.
     memory_c <upload file> <from> <to> <title> */
#include <upwrap/upwrap.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static const char body[] = "Hello from C\n";
  upw_upload_info info;
  const unsigned char compression = 0;
  size_t length = 0;
  size_t written = 0;
  unsigned char* file = NULL;
  int fd = -1;
  int ok = 0;
  if (argc != 5) return 1;

  /* The record owns nothing; what it points to lives until the upload is
     made. */
  upw_upload_init(&info);
  info.create_time = (unsigned long)time(NULL);
  info.compression_type = &compression;
  info.user_filename = "hello.txt";
  info.source = argv[2];
  info.destination = argv[3];
  info.title = argv[4];

  /* The length first, then the header, the body and every value finishing
     fills in, at once. */
  if (upw_upload_length(&info, strlen(body), &length) != UPW_OK) return 2;
  file = malloc(length);
  if (!file || upw_make_upload(&info, (const unsigned char*)body, strlen(body), 0, file, length,
                               &written) != UPW_OK) {
    free(file);
    return 2;
  }
  /* O_EXCL: never over a file that stands there. */
  fd = open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0666);
  ok = fd >= 0 && write(fd, file, written) == (ssize_t)written;
  ok = fd >= 0 && close(fd) == 0 && ok;
  free(file);
  return ok ? 0 : 3;
}
