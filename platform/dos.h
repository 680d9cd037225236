// What the MS-DOS backend offers beside platform.h: its directory listing with fixed-size names,
// kept outside the 64 KiB data segment. The programs built for DOS call these; the rest of the
// program sees them through platform.h.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform::dos {

// A listed name: 8.3 with its '.', and the NUL.
using ListedName = char[13];

// Listings open at once, each a block of conventional memory of its own: one for each folder of
// a walk as deep as a file specification reaches ("C:\A\B\...", 31 levels), and a search.
inline constexpr int listing_slots = 34;

// Whether the slot (0 to listing_slots - 1) holds a listing.
bool slot_taken(int slot);

// Lists the directory named by the search pattern (a directory part and "*.*") whole into the
// slot, sorted by name byte for byte, in memory of its own; the slot's listing before it is
// given up. Gives the count of entries, 0 when the directory is empty or does not exist (the
// slot then holds nothing), -1 when it cannot be listed whole (the listing does not fit in
// memory, a read failed; its reason tells which).
// Outputs' temporaries (~QLnnnnn.$$$) and the volume label are left out.
std::int32_t list_directory(const char* search_spec, int slot);

// Copies the listed name of entry `index` (0 to count - 1) of the slot's listing; gives its DOS
// attributes (0x10 a folder, 0x08 the volume label).
unsigned char listed_name(int slot, std::int32_t index, ListedName& name);

// Frees the slot's listing; nothing when it holds none.
void give_up_listing(int slot);

// The current drive: 1 for A, 2 for B, 3 for C, and so on.
int current_drive();

}  // namespace platform::dos
