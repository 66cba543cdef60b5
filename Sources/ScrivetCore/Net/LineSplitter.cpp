#include "ScrivetCore/Net/LineSplitter.hpp"

#include "ScrivetCore/Net/NetworkTypes.hpp"

#include <utility>

namespace scrivet {

LineSplitter::LineSplitter(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

void LineSplitter::failOverLimit() const {
    throw TransportError::other("a line of the response is longer than " + std::to_string(maxLineBytes_) + " bytes");
}

void LineSplitter::feed(std::string_view piece, std::deque<std::string>& lines) {
    if (overLimit_) failOverLimit();
    const std::size_t linesBefore = lines.size();
    std::size_t start = 0;
    if (afterCR_ && !piece.empty()) {
        afterCR_ = false;
        if (piece.front() == '\n') start = 1;
    }
    while (start < piece.size()) {
        const auto end = piece.find_first_of("\r\n", start);
        const auto chunk = piece.substr(start, end == std::string_view::npos ? piece.size() - start : end - start);
        if (partial_.size() + chunk.size() > maxLineBytes_) {
            overLimit_ = true;
            partial_.clear();
            if (lines.size() == linesBefore) failOverLimit();
            return; // the lines completed before it go out first; the next call throws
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
    if (overLimit_) failOverLimit();
    afterCR_ = false;
    if (!hasPartial_) return std::nullopt;
    hasPartial_ = false;
    return std::exchange(partial_, {});
}

} // namespace scrivet
