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

/* What a status means, in a few words ("a descriptor could not be used,
   or the body could not be written"); never NULL, also for a number that
   is no status. */
UPW_API const char* upw_status_text(int status);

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
/* The offsets of the items a fault names (from the first magic byte), and
   how many; *offsets is NULL when it names none. */
UPW_API int upw_fault_offsets(const upw_report* report, size_t index, const size_t** offsets,
                              size_t* count);

/* The items, in file order: their number, and each one. */
UPW_API int upw_item_count(const upw_report* report, size_t* count);
UPW_API int upw_item_at(const upw_report* report, size_t index, upw_item* item);

/* The values of a new upload's header, as upwrap asks them. Texts are
   zero-terminated bytes in no set encoding (past 255 bytes cut); NULL is
   "not set". A number given by pointer is set when the pointer is not
   NULL. The file's size, its last-modified time, the body's offset and
   both checksums are no field: making the upload fills them in. The record
   owns nothing; what it points to is the caller's. upw_upload_init sets
   every field to "not set". */
typedef struct upw_upload_info {
  unsigned long file_number; /* the station's number for the file; 0 before it has one */
  const char* file_name;     /* first 8 characters, space-filled; NULL: all spaces */
  const char* file_ext;      /* first 3 characters, space-filled; NULL: all spaces */
  unsigned long create_time; /* seconds since 1970-01-01 00:00:00 UTC; 0 for none */
  unsigned long upload_time; /* set by the station that takes the upload; 0 before */
  unsigned file_type;        /* 0 text, 2 BBS export, 6 .exe, ..., 255 other */
  /* When any of these four or any optional value is set, all four are
     written, an unset text empty, an unset number 0. */
  const char* source;               /* the sender's address */
  const char* destination;          /* the addressee */
  const unsigned long* expire_time; /* when the station may delete it */
  const unsigned char* priority;    /* 0 for none */
  /* Optional: each item is written only when its value is set. */
  const unsigned char* compression_type; /* 0 none, 1 pkarc, 2 pkzip, 255 other */
  const char* bbs_message_type;          /* its first character (P, B, T, ...) */
  const char* bid;                       /* the bulletin id */
  const char* title;
  const char* keywords;
  const char* file_description;        /* what kind of file, for type 255 */
  const char* compression_description; /* which compression, for type 255 */
  const char* user_filename;           /* the body's own file name */
} upw_upload_info;

UPW_API int upw_upload_init(upw_upload_info* info);

/* How many bytes the upload of info and a body of body_size bytes takes:
   UPW_BAD_ARGUMENT where a number does not fit its item (times and the file
   number in 32 bits, the file type in 8) or the file would be longer than
   its 32-bit size can state. */
UPW_API int upw_upload_length(const upw_upload_info* info, size_t body_size, size_t* length);

/* Makes the whole upload file of info and the body_size bytes at body
   (NULL with body_size 0 for none) in the room bytes at out: the header,
   the body, then what finishing fills in, now as its last-modified time
   (0: the clock's). *written is set to its length. Nothing is written
   where room is shorter than upw_upload_length says (UPW_BAD_ARGUMENT). */
UPW_API int upw_make_upload(const upw_upload_info* info, const unsigned char* body,
                            size_t body_size, unsigned long now, unsigned char* out, size_t room,
                            size_t* written);

#ifdef __cplusplus
}
#endif

#endif
