#include "ScrivetCore/Net/LineSplitter.hpp"

#include "ScrivetCore/Net/NetworkTypes.hpp"

#include <utility>

namespace scrivet {

LineSplitter::LineSplitter(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

void LineSplitter::feed(std::string_view piece, std::deque<std::string>& lines) {
    std::size_t start = 0;
    if (afterCR_ && !piece.empty()) {
        afterCR_ = false;
        if (piece.front() == '\n') start = 1;
    }
    while (start < piece.size()) {
        const auto end = piece.find_first_of("\r\n", start);
        const auto chunk = piece.substr(start, end == std::string_view::npos ? piece.size() - start : end - start);
        if (partial_.size() + chunk.size() > maxLineBytes_) {
            throw TransportError::other("a line of the response is longer than " + std::to_string(maxLineBytes_) +
                                        " bytes");
        }
        partial_.append(chunk);
        hasPartial_ = true;
        if (end == std::string_view::npos) return;
        lines.push_back(std::move(partial_));
        partial_.clear();
        hasPartial_ = false;
        start = end + 1;
        if (piece[end] == '\r') {
            if (start == piece.size()) afterCR_ = true;
            else if (piece[start] == '\n') ++start;
        }
    }
}

std::optional<std::string> LineSplitter::finish() {
    afterCR_ = false;
    if (!hasPartial_) return std::nullopt;
    hasPartial_ = false;
    return std::exchange(partial_, {});
}

} // namespace scrivet
