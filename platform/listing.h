// For the backends that take a directory's listing into the heap (POSIX, Windows and the fake):
// the names of the latest listing, sorted byte for byte, and the steps through them.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

inline std::vector<std::string>& latest_listing() {
    static std::vector<std::string> names;
    return names;
}

// Steps the record to the next name of the latest listing; a name too long for the record's
// room (no real system lists one) is passed over.
inline bool step_listing(FindRecord& record) {
    const std::vector<std::string>& names = latest_listing();
    for (; static_cast<std::size_t>(record.next) < names.size(); ++record.next) {
        const std::string& name = names[static_cast<std::size_t>(record.next)];
        if (name.size() >= record.name.size()) continue;
        std::memcpy(record.name.data(), name.c_str(), name.size() + 1);
        record.length = name.size();
        ++record.next;
        return true;
    }
    return false;
}

// Makes the names the latest listing, sorted, and steps the record to its first name.
inline bool start_listing(std::vector<std::string> names, FindRecord& record) {
    std::sort(names.begin(), names.end());
    latest_listing() = std::move(names);
    record.next = 0;
    return step_listing(record);
}

}  // namespace platform
