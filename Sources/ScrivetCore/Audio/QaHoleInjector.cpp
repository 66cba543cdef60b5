/*
 * Turns a short text request into a stretch of zeroed samples. Arming reads the text, claims it in
 * a process-wide set, parses it and converts its milliseconds to a sample range; each later frame
 * is compared with that range by its position and overwritten where the two overlap. The range and
 * the running count are plain members without a lock, so arming and injecting must not run at the
 * same time.
 */
#include "ScrivetCore/Audio/QaHoleInjector.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

namespace scrivet {

namespace {

// Request texts already used by this process; only grows.
std::mutex usedRequestsLock;
// Hands out a bare reference, so usedRequestsLock must be held for as long as the set is touched.
std::set<std::string, std::less<>>& usedRequests() {
    static std::set<std::string, std::less<>> texts;
    return texts;
}

} // namespace

std::optional<QaHoleInjector::Request> QaHoleInjector::parse(std::string_view text) {
    text = Text::trimmedView(text);
    std::array<std::int64_t, 3> values{};
    std::size_t count = 0;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto piece = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // Skipping empty pieces makes "5,,6,7," read as 5, 6, 7. A fourth non-empty piece is
        // refused below before it could be written past the array.
        if (piece.empty()) continue;
        if (count == values.size()) return std::nullopt;
        const auto value = Text::decimalInteger(piece);
        if (!value) return std::nullopt;
        values[count++] = *value;
    }
    if (count != values.size()) return std::nullopt;
    return Request{values[0], values[1], values[2]};
}

std::optional<QaHoleInjector::Hole> QaHoleInjector::holeFor(const Request& request, std::int64_t nowMillis) {
    if (nowMillis >= request.deadline || request.offset < 0 || request.length < 1) return std::nullopt;
    // The hole's end in samples must fit 64 bits; a request beyond that would wrap around.
    constexpr auto maximumEndMillis = std::numeric_limits<std::int64_t>::max() / samplesPerMillisecond;
    // The offset is known to be at least 0 here, so this subtraction cannot overflow. An offset of
    // 2,000 and a length of 500 give samples 32,000 to 40,000.
    if (request.length > maximumEndMillis - request.offset) return std::nullopt;
    return Hole{request.offset * samplesPerMillisecond, (request.offset + request.length) * samplesPerMillisecond};
}

std::int64_t QaHoleInjector::systemNowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

QaHoleInjector::QaHoleInjector(std::function<std::string()> readValue, std::function<std::int64_t()> nowMillis)
    : readValue_(std::move(readValue)), nowMillis_(std::move(nowMillis)) {}

bool QaHoleInjector::consume(const std::string& text) {
    const std::lock_guard lock(usedRequestsLock);
    // Test and insertion are one step under the lock, so two injectors reading the same text
    // cannot both get true.
    return usedRequests().insert(text).second;
}

void QaHoleInjector::armAtCutover() {
    // Cleared before the early returns, so a cut-over without a usable request also ends the
    // previous hole.
    startSample_ = -1;
    endSample_ = -1;
    injectedSamples_ = 0;

    const std::string text(Text::trimmedView(readValue_()));
    if (text.empty() || !consume(text)) return;
    const auto request = parse(text);
    if (!request) return;
    if (const auto hole = holeFor(*request, nowMillis_())) {
        startSample_ = hole->start;
        endSample_ = hole->end;
    }
}

std::int64_t QaHoleInjector::inject(std::span<float> frame, std::int64_t positionSamples) {
    if (startSample_ < 0 || positionSamples < 0) return 0;
    const auto length = static_cast<std::int64_t>(frame.size());
    // Written as differences so that no sum of a position and a length can overflow.
    if (startSample_ - positionSamples >= length || positionSamples >= endSample_) return 0;
    // With a hole from 32,000 to 40,000 and 512 samples at position 31,800, from is 200 and to is
    // 512, so 312 samples are zeroed.
    const auto from = std::max<std::int64_t>(startSample_ - positionSamples, 0);
    const auto to = std::min<std::int64_t>(endSample_ - positionSamples, length);
    std::fill(frame.begin() + from, frame.begin() + to, 0.0f);
    injectedSamples_ += to - from;
    return to - from;
}

} // namespace scrivet
