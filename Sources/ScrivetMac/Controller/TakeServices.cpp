// The durable capture session's journal feed and the destination lease's checks.

#include "ScrivetMac/Controller/TakeServices.hpp"

#include "Platform/Workspace/Workspace.hpp"

namespace scrivet {

MacDurableCaptureSession::MacDurableCaptureSession(DurableTakeIdentity identity,
                                                   std::shared_ptr<CaptureJournalWriter> writer,
                                                   std::shared_ptr<DurableTakeOutboxHandle> outboxHandle,
                                                   std::shared_ptr<TakeLatencyClock> latencyClock)
    : identity(std::move(identity)), writer(std::move(writer)), outboxHandle(std::move(outboxHandle)),
      latencyClock(std::move(latencyClock)) {}

std::optional<std::uint64_t> MacDurableCaptureSession::lastSequence() const {
    const std::uint64_t next = nextSequence_.load();
    if (next == 0) return std::nullopt;
    return next - 1;
}

int MacDurableCaptureSession::appendAudio(std::span<const float> samples, std::uint64_t nanos) {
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

bool MacDestinationLease::isStillCurrent(Accessibility& accessibility, Workspace& workspace) const {
    if (!accessibility.isTrusted() || !focusedElement) return false;
    const auto front = workspace.frontmostApplication();
    if (!front || front->pid != processID) return false;
    const auto focused = accessibility.focusedElement(Accessibility::defaultTimeout);
    if (!focused.element || !focused.element->isSameElement(*focusedElement)) return false;
    if (!focusedWindow) return true;
    const auto window = accessibility.windowOf(*focused.element, Accessibility::defaultTimeout);
    return window && window->isSameElement(*focusedWindow);
}

std::string MacDestinationLease::describe(Accessibility& accessibility, const AccessibilityElement& element) {
    const auto role = accessibility.stringAttribute(element, AccessibilityAttribute::role, Accessibility::defaultTimeout);
    const auto subrole =
        accessibility.stringAttribute(element, AccessibilityAttribute::subrole, Accessibility::defaultTimeout);
    return role.value_or("") + "/" + subrole.value_or("");
}

} // namespace scrivet
