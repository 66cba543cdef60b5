#pragma once
// One of the user's saved transforms: a named instruction for rewriting selected text, a row of the
// backend table "user_transforms".

#include <cstdint>
#include <string>

namespace scrivet {

struct CustomTransform {
    std::string id;     // the row's id, given by the backend
    std::string name;   // at most 80 characters when written here
    std::string prompt; // the instruction sent with the text; at most 500 characters when written here
    std::int64_t sortOrder = 0;
    bool operator==(const CustomTransform&) const = default;
};

} // namespace scrivet
