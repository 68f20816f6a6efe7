/* Checks an upload file as kvt does and prints its title: a C program on
   libupwrap's C interface. */
#include <upwrap/upwrap.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

/* A title is a stranger's text: only printable ASCII goes out as it is. */
static void print_safely(const unsigned char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] >= 0x20 && text[i] < 0x7F && text[i] != '\\')
      putchar(text[i]);
    else
      printf("\\x%02x", text[i]);
  }
  putchar('\n');
}

int main(int argc, char** argv) {
  const int fd = argc == 2 ? open(argv[1], O_RDONLY) : -1;
  if (fd < 0) return 2;
  upw_report* report = NULL;
  const int status = upw_check_fd(fd, -1, &report);
  close(fd);
  if (status != UPW_OK) return 2;
  size_t count = 0;
  upw_item_count(report, &count);
  for (size_t i = 0; i < count; ++i) {
    upw_item item;
    if (upw_item_at(report, i, &item) == UPW_OK && item.id == 0x22 && item.kind == UPW_VALUE_TEXT) {
      print_safely(item.value, item.value_length);
      break;
    }
  }
  int verdict = 0;
  upw_verdict(report, &verdict);
  printf("verdict %d, libupwrap %s\n", verdict, upw_version());
  upw_report_free(report);
  return verdict;
}
