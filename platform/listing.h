// For the backends that take a directory's listing into the heap (POSIX, Windows and the fake):
// the names of the latest listing and what each is, sorted byte for byte, and the steps through
// them.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct Listed {
    std::string name;
    EntryKind kind = EntryKind::file;

    bool operator<(const Listed& other) const { return name < other.name; }
};

inline std::vector<Listed>& latest_listing() {
    static std::vector<Listed> names;
    return names;
}

// Steps the record to the next name of the latest listing; a name too long for the record's
// room (no real system lists one) is passed over.
inline bool step_listing(FindRecord& record) {
    const std::vector<Listed>& names = latest_listing();
    for (; static_cast<std::size_t>(record.next) < names.size(); ++record.next) {
        const Listed& entry = names[static_cast<std::size_t>(record.next)];
        if (entry.name.size() >= record.name.size()) continue;
        std::memcpy(record.name.data(), entry.name.c_str(), entry.name.size() + 1);
        record.length = entry.name.size();
        record.kind = entry.kind;
        ++record.next;
        return true;
    }
    return false;
}

// Makes the entries the latest listing, sorted by name, and steps the record to its first one.
inline bool start_listing(std::vector<Listed> names, FindRecord& record) {
    std::sort(names.begin(), names.end());
    latest_listing() = std::move(names);
    record.next = 0;
    return step_listing(record);
}

}  // namespace platform
