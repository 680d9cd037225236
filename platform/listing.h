// For the backends that take a directory's listing into the heap (POSIX, Windows and the fake):
// a few slots, each the names of one listing and what each is, sorted byte for byte, and the
// steps through them. A search's record holds its slot until it gives it back.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct Listed {
    std::string name;
    EntryKind kind = EntryKind::file;
    bool hidden = false;

    bool operator<(const Listed& other) const { return name < other.name; }
};

// Searches open at once: a walk lists one folder at a time, so a few are plenty.
inline constexpr std::size_t listing_slots = 4;

struct ListingSlot {
    bool taken = false;
    std::vector<Listed> names;
};

inline std::array<ListingSlot, listing_slots>& listing_slots_held() {
    static std::array<ListingSlot, listing_slots> slots;
    return slots;
}

inline const char* const no_slot_free = "Too many listings open";

// Gives the record's slot back, its names freed.
inline void release_listing(FindRecord& record) {
    if (record.listing < 0) return;
    ListingSlot& slot = listing_slots_held()[static_cast<std::size_t>(record.listing)];
    slot.taken = false;
    slot.names = {};
    record.listing = -1;
}

// Gives back the listing the record held and takes a free slot for its new one: false when
// every slot is taken.
inline bool take_listing(FindRecord& record) {
    release_listing(record);
    record.next = 0;
    auto& slots = listing_slots_held();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].taken) continue;
        slots[i].taken = true;
        record.listing = static_cast<std::int32_t>(i);
        return true;
    }
    return false;
}

// Every slot given back, as when the program starts over.
inline void release_all_listings() {
    for (ListingSlot& slot : listing_slots_held()) slot = {};
}

// Steps the record to the next name of its listing; a name too long for the record's room (no
// real system lists one) is passed over. Past the last name the slot is given back.
inline bool step_listing(FindRecord& record) {
    if (record.listing < 0) return false;
    const std::vector<Listed>& names =
        listing_slots_held()[static_cast<std::size_t>(record.listing)].names;
    for (; static_cast<std::size_t>(record.next) < names.size(); ++record.next) {
        const Listed& entry = names[static_cast<std::size_t>(record.next)];
        if (entry.name.size() >= record.name.size()) continue;
        std::memcpy(record.name.data(), entry.name.c_str(), entry.name.size() + 1);
        record.length = entry.name.size();
        record.kind = entry.kind;
        record.hidden = entry.hidden;
        ++record.next;
        return true;
    }
    release_listing(record);
    return false;
}

// Makes the entries the listing of the record's slot (taken by take_listing), sorted by name,
// and steps the record to its first one.
inline bool start_listing(std::vector<Listed> names, FindRecord& record) {
    std::sort(names.begin(), names.end());
    listing_slots_held()[static_cast<std::size_t>(record.listing)].names = std::move(names);
    return step_listing(record);
}

}  // namespace platform
