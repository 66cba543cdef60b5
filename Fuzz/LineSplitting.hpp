#pragma once
// The lines a body holds, split the plain way, to hold the line splitter's answers against.

#include <string>
#include <string_view>
#include <vector>

namespace scrivet::Fuzz {

// Lines ended by LF, CR or CRLF, without their ends; the last one may have none.
inline std::vector<std::string> referenceLines(std::string_view body) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            line.push_back(c);
            open = true;
        }
    }
    if (open) lines.push_back(std::move(line));
    return lines;
}

// How many lines come before the first one longer than `maxLineBytes` (all of them when none is).
inline std::size_t linesWithin(const std::vector<std::string>& lines, std::size_t maxLineBytes) {
    std::size_t n = 0;
    while (n < lines.size() && lines[n].size() <= maxLineBytes) ++n;
    return n;
}

} // namespace scrivet::Fuzz
