/* A bare loop that reads one file and sums its bytes into 16 bits, as the
   body checksum does: what checking a large upload cannot beat. bench/run
   builds it with -O3 -march=native and times kvt against it. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static unsigned char block[1 << 16];
  if (argc != 2) return 1;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 2;
  uint16_t sum = 0;
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0)
    for (ssize_t i = 0; i < got; ++i) sum = (uint16_t)(sum + block[i]);
  close(fd);
  printf("%u\n", sum);
  return got < 0 ? 2 : 0;
}
