// Where an item id stands in the catalogue, found in one step, for the code
// that looks up every item of every header it reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace upwrap {

// More than the catalogue holds (its source makes sure); a table of one
// entry for each catalogued item fits in it.
inline constexpr std::size_t CATALOGUE_ROOM = 64;

// The id's place in the catalogue (catalogue_entry_at), or CATALOGUE_ROOM
// for an id that it does not know.
std::size_t catalogue_index(std::uint16_t id);

}  // namespace upwrap
