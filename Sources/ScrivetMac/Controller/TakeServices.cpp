// The durable capture session's journal feed and the destination lease's matching rules.

#include "ScrivetMac/Controller/TakeServices.hpp"

#include <cmath>
#include <cstdlib>

namespace scrivet {

// Feeds captured audio into a take's journal as numbered blocks, and decides whether a focused
// element is still the one a take started in. Audio goes through appendAudio to admit and on to
// the writer, and the sequence counter moves only on acceptance. The element rules are separate
// and keep no state.
MacDurableCaptureSession::MacDurableCaptureSession(DurableTakeIdentity identity,
                                                   std::shared_ptr<CaptureJournalWriter> writer,
                                                   std::shared_ptr<DurableTakeOutboxHandle> outboxHandle,
                                                   std::shared_ptr<TakeLatencyClock> latencyClock)
    : identity(std::move(identity)), writer(std::move(writer)), outboxHandle(std::move(outboxHandle)),
      latencyClock(std::move(latencyClock)) {}

std::optional<std::uint64_t> MacDurableCaptureSession::lastSequence() const {
    // The counter holds the next number to use, so zero means no block yet, and subtracting one
    // from it would wrap.
    const std::uint64_t next = nextSequence_.load();
    if (next == 0) return std::nullopt;
    return next - 1;
}

int MacDurableCaptureSession::appendAudio(std::span<const float> samples, std::uint64_t nanos) {
    // A separate load and store suffices only because one thread appends. After blocks 0 and 1, a
    // refused block leaves the counter at 2, so the next block reuses 2 and no gap appears.
    const std::uint64_t sequence = nextSequence_.load();
    JournalAudioFrame frame("main", sequence, nanos, 16000, 1, std::vector<float>(samples.begin(), samples.end()));
    const int code = admit(JournalRecords::Audio{std::move(frame)});
    if (code == 0) {
        nextSequence_.store(sequence + 1);
        composedFrames.fetch_add(samples.size());
    }
    return code;
}

int MacDurableCaptureSession::admit(CaptureJournalRecord&& record) {
    if (!writer) return static_cast<int>(CaptureHandoffAdmission::closed);
    return static_cast<int>(writer->admit(std::move(record)));
}

bool MacDestinationElementFrame::matches(const MacDestinationElementFrame& other, int tolerance) const {
    // Widening to 64 bits keeps the difference of two extreme int values from overflowing.
    const auto near = [tolerance](int a, int b) { return std::abs(static_cast<std::int64_t>(a) - b) <= tolerance; };
    return near(x, other.x) && near(y, other.y) && near(width, other.width) && near(height, other.height);
}

std::optional<int> MacDestinationElementFrame::roundedAXCoordinate(double value) {
    // The bound is checked before the cast, since converting a double outside int's range is
    // undefined.
    if (!std::isfinite(value) || std::fabs(value) > 10'000'000.0) return std::nullopt;
    return static_cast<int>(std::round(value));
}

bool MacDestinationElementDescriptor::matches(const MacDestinationElementDescriptor& captured,
                                              const MacDestinationElementDescriptor& current, bool exactWindowMatch) {
    if (!exactWindowMatch) return false;
    const auto complete = [](const MacDestinationElementDescriptor& d) {
        return !d.role.empty() && !d.identifier.empty() && d.frameInWindow.has_value();
    };
    // Unread attributes are empty strings and would compare equal, so incomplete descriptors never
    // match. An empty subrole is allowed.
    if (!complete(captured) || !complete(current)) return false;
    if (captured.role != current.role || captured.subrole != current.subrole ||
        captured.identifier != current.identifier)
        return false;
    // A captured x of 100 matches 101 but not 102.
    return captured.frameInWindow->matches(*current.frameInWindow, 1);
}

} // namespace scrivet
