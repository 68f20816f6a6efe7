// The checks that kvt makes of an upload file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Exit codes, one for each kind of fault. When a file has several faults the
// lowest code of them is the verdict.
enum kvt_code {
  KVT_ACCEPTED = 0,
  KVT_USAGE = 1,             // the command line was not understood
  KVT_UNREADABLE = 2,        // the file cannot be opened or read
  KVT_NO_MAGIC = 3,          // it does not begin with 0xAA 0x55
  KVT_BROKEN_CHAIN = 4,      // no terminator ends the item chain
  KVT_MANDATORY = 5,         // a mandatory item is missing or of the wrong length
  KVT_ITEM_LENGTH = 6,       // a known item has a length its kind does not accept
  KVT_BODY_OFFSET = 7,       // the body offset is not the header's length
  KVT_FILE_SIZE = 8,         // the file size is not the file's length
  KVT_BODY_CHECKSUM = 9,     // the body does not sum to the body checksum
  KVT_HEADER_CHECKSUM = 10,  // the header does not sum to the header checksum
};

struct kvt_fault {
  int code;
  std::string text;  // where and what, without the file's name
};

struct kvt_report {
  std::vector<kvt_fault> faults;
  std::vector<std::string> listing;  // "name: value" for each item, in file order
};

// Checks the file from its start; listing is filled only when list is set.
// Reads the body once, in constant memory, and bounds every length it uses.
kvt_report check_upload(std::FILE* stream, bool list);

// The verdict: KVT_ACCEPTED, or the lowest code among the faults.
int verdict_of(const kvt_report& report);
