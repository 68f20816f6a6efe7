// Filling in a header held in memory, used only inside libupwrap:
// the one way both finish_header and the uploads made in memory do it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace upwrap {

// Stores the file size, now as the last-modified time, the header's length
// as the body offset, the body's sum and then the header checksum into the
// header_length bytes at header. The sum of set_item's results: 0 when all
// were stored, -1 for each item missing, -2 for each too short.
int finish_in_memory(unsigned char* header, std::size_t header_length, std::uint32_t file_size,
                     std::uint32_t now, std::uint16_t body_sum);

}  // namespace upwrap
