// What tests read out of the program's console text, for the unit tests on the fake and the
// end-to-end tests alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillo::test {

// The input paths of the header lines (" ** PATH **"), in order.
inline std::vector<std::string> headers(std::string_view console) {
    std::vector<std::string> paths;
    for (std::size_t at = 0; (at = console.find("\n ** ", at)) != std::string_view::npos;) {
        at += 5;
        std::size_t end = console.find(" **", at);
        paths.emplace_back(console.substr(at, end - at));
        at = end;
    }
    return paths;
}

}  // namespace quillo::test
