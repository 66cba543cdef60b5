#include "ScrivetCore/Net/LineSplitter.hpp"

#include "ScrivetCore/Net/NetworkTypes.hpp"

#include <cstring>
#include <utility>

namespace scrivet {

namespace {
// Where the first CR or LF of `bytes` is, or npos: two vectorised scans (the one for CR stops at
// the first LF), not a look-up per byte.
std::size_t firstLineEnd(std::string_view bytes) {
    const char* begin = bytes.data();
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', bytes.size()));
    const std::size_t scanned = lf ? static_cast<std::size_t>(lf - begin) : bytes.size();
    const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', scanned));
    if (cr) return static_cast<std::size_t>(cr - begin);
    return lf ? scanned : std::string_view::npos;
}
} // namespace

LineSplitter::LineSplitter(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}

void LineSplitter::failOverLimit() const {
    throw TransportError::other("a line of the response is longer than " + std::to_string(maxLineBytes_) + " bytes");
}

std::optional<std::string> LineSplitter::next(std::string_view& piece) {
    if (overLimit_) failOverLimit();
    if (afterCR_ && !piece.empty()) {
        afterCR_ = false;
        if (piece.front() == '\n') piece.remove_prefix(1);
    }
    if (piece.empty()) return std::nullopt;
    const std::size_t end = firstLineEnd(piece);
    const std::size_t length = end == std::string_view::npos ? piece.size() : end;
    if (partial_.size() + length > maxLineBytes_) {
        // For good: the cut-off rest of the line must never come out as a line of its own.
        overLimit_ = true;
        partial_.clear();
        hasPartial_ = false;
        failOverLimit();
    }
    if (end == std::string_view::npos) {
        partial_.append(piece);
        hasPartial_ = true;
        piece = {};
        return std::nullopt;
    }
    std::string line = hasPartial_ ? std::exchange(partial_, {}) : std::string(piece.data(), end);
    if (std::exchange(hasPartial_, false)) line.append(piece.data(), end);
    const char lineEnd = piece[end];
    piece.remove_prefix(end + 1);
    if (lineEnd == '\r') {
        if (piece.empty()) afterCR_ = true;
        else if (piece.front() == '\n') piece.remove_prefix(1);
    }
    return line;
}

void LineSplitter::feed(std::string_view piece, std::deque<std::string>& lines) {
    const std::size_t linesBefore = lines.size();
    try {
        while (auto line = next(piece)) lines.push_back(std::move(*line));
    } catch (const TransportError&) {
        // The lines completed before the over-long one go out first; the next call throws.
        if (lines.size() == linesBefore) throw;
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
