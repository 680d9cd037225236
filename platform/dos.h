// What the MS-DOS backend offers beside platform.h: its directory listing with fixed-size names,
// kept outside the 64 KiB data segment, and the move of a file to a free name. The programs
// built for DOS call these; the rest of the program sees them through platform.h.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform::dos {

// A listed name: 8.3 with its '.', and the NUL.
using ListedName = char[13];

// Lists the directory that the specification names (a directory part and "*.*") whole, sorted
// by name byte for byte, in memory of its own; the listing before it is given up. Gives the
// count of entries, 0 when the directory cannot be listed (or is empty, or does not exist), -1
// when the listing does not fit in memory.
std::int32_t list_directory(const char* search_spec);

// Copies the listed name of entry `index` (0 to count - 1) of the latest listing.
void listed_name(std::int32_t index, ListedName& name);

// Creates a new, empty file for writing under the name, only while nothing stands under it: a
// file, a directory or a device there gives name_taken.
Created create_new(const char* path, File like, File& file);

// Gives the file `from` the name `to`, never replacing anything: name_taken when an entry
// already stands under `to`.
Created move_to_new_name(const char* from, const char* to);

}  // namespace platform::dos
