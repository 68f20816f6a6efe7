// Reading upload files back in the tests, apart from the library.
#include "fixtures.h"

using namespace upwrap;

// A header_length of 0 means that no whole header was found; the item list is then empty too.
parsed_upload parse_upload(const bytes& file) {
  parsed_upload u;
  if (file.size() < MAGIC_LENGTH || file[0] != 0xAA || file[1] != 0x55) return u;
  std::size_t p = MAGIC_LENGTH;
  while (p + ITEM_OVERHEAD <= file.size()) {
    const auto id = static_cast<std::uint16_t>(file[p] | (file[p + 1] << 8));
    const std::size_t length = file[p + 2];
    // An end id with a length other than 0 is kept as an ordinary item, and the walk goes on.
    if (id == ITEM_END && length == 0) {
      u.header_length = p + TERMINATOR_LENGTH;
      return u;
    }
    const std::size_t value_at = p + ITEM_OVERHEAD;
    if (value_at + length > file.size()) break;
    u.items.push_back({id,
                       bytes(file.begin() + static_cast<long>(value_at),
                             file.begin() + static_cast<long>(value_at + length)),
                       p});
    p = value_at + length;
  }
  // Items collected before a cut-off value or a missing terminator are dropped.
  return {};
}
// The pointer leads into u.items and is good only as long as u is.
const parsed_item* find_parsed(const parsed_upload& u, std::uint16_t id) {
  for (const parsed_item& i : u.items)
    if (i.id == id) return &i;
  return nullptr;
}
// Works from the last byte down: 0x26, 0x01 gives 294. Beyond four bytes, the higher ones are
// lost.
std::uint32_t value_of(const parsed_item& item) {
  std::uint32_t v = 0;
  for (std::size_t i = item.value.size(); i-- > 0;)
    v = (v << 8) | item.value[i];
  return v;
}
std::string item_text(const parsed_upload& u, std::uint16_t id) {
  const parsed_item* i = find_parsed(u, id);
  return i ? std::string(i->value.begin(), i->value.end()) : "<none>";
}
