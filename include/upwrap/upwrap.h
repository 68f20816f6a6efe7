/* libupwrap's C interface: the check of an upload file, its faults and
   items, and its body taken out, for C and for any language that calls C
   (ctypes, cffi, Go, Rust, Lua). Compiles as C99 and as C++. Every function
   answers a status; no C++ exception crosses it. Every pointer a function
   hands out lives as long as the report it came from, which
   upw_report_free frees. */
#ifndef UPWRAP_UPWRAP_H
#define UPWRAP_UPWRAP_H

#include <stddef.h>

/* What the shared library exports; the static library needs no mark. */
#if defined(__GNUC__) && !defined(_WIN32)
#define UPW_API __attribute__((visibility("default")))
#else
#define UPW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What every function answers. */
enum upw_status {
  UPW_OK = 0,
  UPW_BAD_ARGUMENT = 1, /* a null pointer where one is needed, an index past the end */
  UPW_NO_MEMORY = 2,    /* memory ran out; nothing was made */
  UPW_IO_FAILED = 3,    /* a descriptor could not be used, or the body could not be written */
  UPW_FAILED = 4        /* anything else the library could not do */
};

/* How an item's value is typed: as upwrap::value_type. */
enum upw_value_kind {
  UPW_VALUE_NONE = 0,   /* its kind does not accept its length: no value */
  UPW_VALUE_NUMBER = 1, /* number */
  UPW_VALUE_TIME = 2,   /* number: seconds since 1970-01-01 00:00:00 UTC, 0 for none */
  UPW_VALUE_TEXT = 3,   /* bytes and length: the text as stored, in no set encoding */
  UPW_VALUE_BYTES = 4   /* bytes and length: the value of an id the catalogue does not list */
};

/* What the check found of one file. Opaque. */
typedef struct upw_report upw_report;

/* One item of the header, in file order. */
typedef struct upw_item {
  unsigned id;                /* 0 to 65535 */
  size_t offset;              /* of its id, from the first magic byte */
  const char* name;           /* the catalogue's name, or NULL for an id it does not list */
  const char* key;            /* the key kvt --json gives it (snake_case, or item_0x1234) */
  int kind;                   /* an upw_value_kind */
  unsigned long number;       /* UPW_VALUE_NUMBER and UPW_VALUE_TIME; else 0 */
  const unsigned char* bytes; /* the value's bytes as stored, every one of them */
  size_t length;              /* how many */
  const unsigned char* value; /* UPW_VALUE_TEXT and UPW_VALUE_BYTES: the typed bytes; else NULL */
  size_t value_length;        /* how many of those */
} upw_item;

/* The library's version, as "1.0.0". */
UPW_API const char* upw_version(void);

/* Checks the size bytes at data, a whole upload file (size 0 with data NULL
   is an empty file). *report is set to a new report, which the caller
   frees. */
UPW_API int upw_check_bytes(const unsigned char* data, size_t size, upw_report** report);

/* Checks what the open descriptor fd holds from its position to its end,
   reading every byte once (a pipe serves). The library never opens a name:
   the caller does. With body_fd not negative, the body of a file whose
   header is found sound is written to it as it is read (and a rejected
   file's body may stand there in part: the caller writes to a file of its
   own and keeps it only when the verdict is 0). */
UPW_API int upw_check_fd(int fd, int body_fd, upw_report** report);

/* Frees a report and everything it handed out; NULL is let be. */
UPW_API void upw_report_free(upw_report* report);

/* The verdict: 0 accepted, else the lowest code among the faults (as kvt
   tells them: 2 unreadable to 11 an item twice). */
UPW_API int upw_verdict(const upw_report* report, int* code);

/* Whether the bytes ran out before the file did what it says (as a file
   still being written looks): 1 or 0. */
UPW_API int upw_truncated(const upw_report* report, int* truncated);

/* The body's length and its sum modulo 65536. */
UPW_API int upw_body(const upw_report* report, unsigned long long* length, unsigned* sum);

/* The faults, in the order found: their number, and each one's code and
   text (UTF-8 or not, as the check made it; never NULL). */
UPW_API int upw_fault_count(const upw_report* report, size_t* count);
UPW_API int upw_fault(const upw_report* report, size_t index, int* code, const char** text);

/* The items, in file order: their number, and each one. */
UPW_API int upw_item_count(const upw_report* report, size_t* count);
UPW_API int upw_item_at(const upw_report* report, size_t index, upw_item* item);

#ifdef __cplusplus
}
#endif

#endif
