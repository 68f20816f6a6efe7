/* The least any checker of many files must do: open each file named, read
   it to its end and close it. bench/run times kvt against it. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char block[1 << 16];
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    if (fd < 0) return 2;
    while (read(fd, block, sizeof block) > 0) {
    }
    close(fd);
  }
  return 0;
}
