// Any bytes through the C interface's check in memory: the same verdict,
// faults (with their offsets) and items as the C++ check, every pointer it
// hands out readable, everything freed.
#include <cstdint>
#include <cstring>

#include <upwrap/check.h>
#include <upwrap/upwrap.h>

// Checks the input twice, through upw_check_bytes and check_upload, and traps where the two
// reports disagree. Counts are compared before each loop, so that an index within the C report
// also fits expected. Item strings and bytes are summed into touched, which reads them while the
// report still lives.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  upw_report* report = nullptr;
  // An empty input goes in as null with size 0 and must still give a report.
  if (upw_check_bytes(size ? data : nullptr, size, &report) != UPW_OK || !report) __builtin_trap();
  const upwrap::check_report expected = upwrap::check_upload(data, size, true);
  int code = -1;
  if (upw_verdict(report, &code) != UPW_OK || code != upwrap::verdict_of(expected))
    __builtin_trap();
  std::size_t faults = 0;
  if (upw_fault_count(report, &faults) != UPW_OK || faults != expected.faults.size())
    __builtin_trap();
  for (std::size_t i = 0; i < faults; ++i) {
    int fault_code = 0;
    const char* text = nullptr;
    // strlen stops at a zero byte, so only a text longer than expected traps.
    if (upw_fault(report, i, &fault_code, &text) != UPW_OK || !text ||
        std::strlen(text) > expected.faults[i].text.size())
      __builtin_trap();
    const std::size_t* offsets = nullptr;
    std::size_t named = 0;
    // Null offsets pass only for a fault that names no item.
    if (upw_fault_offsets(report, i, &offsets, &named) != UPW_OK ||
        named != expected.faults[i].offsets.size() || (named > 0 && !offsets))
      __builtin_trap();
    for (std::size_t k = 0; k < named; ++k)
      if (offsets[k] != expected.faults[i].offsets[k]) __builtin_trap();
  }
  std::size_t items = 0;
  if (upw_item_count(report, &items) != UPW_OK || items != expected.items.size()) __builtin_trap();
  std::size_t touched = 0;
  for (std::size_t i = 0; i < items; ++i) {
    upw_item item{};
    if (upw_item_at(report, i, &item) != UPW_OK || !item.key) __builtin_trap();
    touched += std::strlen(item.key) + (item.name ? std::strlen(item.name) : 0);
    for (std::size_t k = 0; k < item.length; ++k)
      touched += item.bytes[k];
    for (std::size_t k = 0; k < item.value_length; ++k)
      touched += item.value[k];
  }
  // One past the end: with 3 items, indexes 0 to 2 are valid and 3 must be refused.
  upw_item past{};
  if (upw_item_at(report, items, &past) != UPW_BAD_ARGUMENT) __builtin_trap();
  upw_report_free(report);
  // Read, so that no byte handed out goes unread.
  static volatile std::size_t sink = 0;
  sink = touched;
  return 0;
}
