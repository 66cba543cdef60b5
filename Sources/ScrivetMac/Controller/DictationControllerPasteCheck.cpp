// The paste check: three samples of the destination field after a paste, more while a readable field
// has not shown the text and the target has not fetched it yet (a slow target takes the paste keys
// seconds late), one trace line with the verdict, and the rescue into the Slate of a paste that did not
// land: a phantom (reported as sent, yet the field never changed) or a field that changed without ever
// showing the text. It runs to its end even when a newer take began; it ends silently with the
// controller.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"
#include "ScrivetMac/Controller/LearnTrace.hpp"

#include "Platform/Workspace/Workspace.hpp"

#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <array>

namespace scrivet {

namespace {

// Follows one paste through timed samples and judges it at the end. verifyPasteLanded creates the
// check, schedulePasteSample and takePasteSample alternate until enough is known, and
// concludePasteCheck logs the result and rescues the text if needed. pasteChecks_ owns a check
// between samples while its timers hold weak references, so several pastes can be checked side by
// side. A field with a readable value gets a verdict that can trigger the rescue; any other gets
// only a word in the trace.
constexpr std::array<std::uint64_t, 3> sampleDueMillis{150, 600, 1500};
// The spacing of the samples after the third, while the target has not fetched the paste.
constexpr std::uint64_t lateSampleSpacingMillis = 500;
// Bounds the question put to the application itself, which is asked only after the general focus
// query found nothing.
constexpr auto appFocusTimeout = std::chrono::milliseconds(250);

// What could be concluded about a field whose value is not readable. It goes into the trace line
// only and never starts a rescue.
enum class Shadow { noFocus, caretUnchanged, caretMoved, unverifiable, notApplicable };

std::string_view shadowWord(Shadow shadow) {
    switch (shadow) {
    case Shadow::noFocus: return "no-focus";
    case Shadow::caretUnchanged: return "caret-unchanged";
    case Shadow::caretMoved: return "caret-moved";
    case Shadow::unverifiable: return "unverifiable";
    case Shadow::notApplicable: return "n/a";
    }
    return "n/a";
}

} // namespace

// The state of one check, kept from the paste to its conclusion. Its timer's callback holds the
// check weakly, since a strong pointer there would form a cycle.
struct DictationController::PasteCheck {
    TextInserter::InsertionContext context;
    std::shared_ptr<LandingEvidence> landing;
    std::shared_ptr<TakeLatencyMarks> takeMarks;
    std::optional<std::string> takeID;
    bool autoSendScheduled = false;
    std::optional<Uuid> reinforcementToken;
    // A check fills either this list or `opaque`, never both, because readable() depends on the
    // context, which is fixed at the paste. elapsedMillis gets one entry per sample in both cases.
    std::vector<InsertionVerifier::Sample> samples;
    std::vector<InsertionVerifier::OpaqueSample> opaque;
    std::vector<std::uint64_t> elapsedMillis;
    std::size_t taken = 0;
    bool fetchSeen = false; // the target fetched the paste by an earlier sample
    std::unique_ptr<Clock::Timer> timer;

    // The value must have been read before the paste as well; without it there is nothing to
    // compare a later value with.
    bool readable() const { return context.element && context.preValue.has_value(); }
};

void DictationController::verifyPasteLanded(std::int64_t /*generation*/, const TextInserter::InsertionContext& context,
                                            std::shared_ptr<LandingEvidence> landing,
                                            std::shared_ptr<TakeLatencyMarks> takeMarks,
                                            std::optional<std::string> takeID, bool autoSendScheduled) {
    mainChecker_.assertOnSequence("DictationController::verifyPasteLanded");
    auto check = std::make_shared<PasteCheck>();
    check->context = context;
    check->landing = std::move(landing);
    check->takeMarks = std::move(takeMarks);
    check->takeID = std::move(takeID);
    check->autoSendScheduled = autoSendScheduled;
    // This is the evidence commitDelivered has just set for the same paste. It stays empty when
    // there was none.
    if (const auto& pending = learning_->pendingReinforcement()) check->reinforcementToken = pending->token;
    // Keeps the check alive until concludePasteCheck removes it.
    pasteChecks_.push_back(check);
    schedulePasteSample(check);
}

void DictationController::schedulePasteSample(const std::shared_ptr<PasteCheck>& check) {
    // The due time counts from the paste, not from the last sample, so delays do not add up. With
    // 0, 1 or 2 samples taken it is 150, 600 or 1500 ms; with 3 it is 1500 + (3 + 1 - 3) * 500 =
    // 2000 ms, with 4 it is 2500 ms.
    const std::uint64_t dueMillis = check->taken < sampleDueMillis.size()
                                        ? sampleDueMillis[check->taken]
                                        : sampleDueMillis.back() + (check->taken + 1 - sampleDueMillis.size()) *
                                                                       lateSampleSpacingMillis;
    const std::uint64_t due = check->context.dispatchedAt + dueMillis * 1'000'000;
    const std::uint64_t now = monotonicNanos();
    // An overdue sample is taken without delay. The comparison also keeps the unsigned subtraction
    // from wrapping round to a huge wait.
    const Duration wait = std::chrono::nanoseconds(due > now ? due - now : 0);
    WeakRef<DictationController> weak = weak_.weak();
    std::weak_ptr<PasteCheck> weakCheck = check;
    check->timer = clock_.schedule(wait, std::nullopt, *deps_.mainQueue, [weak, weakCheck] {
        // Both may be gone by now: the controller at shutdown, the check with the list that owned
        // it.
        auto* self = weak.get();
        auto running = weakCheck.lock();
        if (self && running) self->takePasteSample(running);
    });
}

// Takes one sample, then either schedules the next or concludes. What it can record depends on the
// context: the value of a readable field, the caret of an unreadable one, or just the absence of
// focus when there was no element.
void DictationController::takePasteSample(const std::shared_ptr<PasteCheck>& check) {
    const auto& context = check->context;
    const std::uint64_t now = monotonicNanos();
    check->elapsedMillis.push_back(now > context.dispatchedAt ? (now - context.dispatchedAt) / 1'000'000 : 0);
    std::optional<RunningApplication> front;
    if (deps_.workspace) front = deps_.workspace->frontmostApplication();
    // False also when either application is unknown, so true means that the same process was seen
    // in front.
    const bool appKept = context.app && front && front->pid == context.app->pid;
    Accessibility* accessibility = deps_.accessibility;

    if (context.element) {
        std::optional<std::string> post;
        if (accessibility)
            post = accessibility->stringAttribute(*context.element, AccessibilityAttribute::value,
                                                  Accessibility::defaultTimeout);
        // Once seen, the landing stays recorded, even if the text is sent off or edited away
        // before the next sample.
        if (!check->landing->seen &&
            InsertionVerifier::pasteLanded(check->landing->pre, {post}, check->landing->inserted))
            check->landing->seen = true;
        // Stays unknown when no focused element is reported; only a different element found in
        // focus counts as a mismatch.
        auto focus = InsertionVerifier::FocusMatch::unknown;
        if (accessibility) {
            const auto focused = accessibility->focusedElement(Accessibility::defaultTimeout);
            if (focused.element)
                focus = focused.element->isSameElement(*context.element) ? InsertionVerifier::FocusMatch::same
                                                                         : InsertionVerifier::FocusMatch::different;
        }
        if (check->readable()) {
            check->samples.push_back({post, focus});
            if (check->takeMarks && InsertionVerifier::pasteLanded(context.preValue, {post}, context.insertedText))
                check->takeMarks->mark(LatencyInstrumentation::Stage::insertVerified, monotonicNanos());
        } else {
            std::optional<InsertionVerifier::Caret> caret;
            if (deps_.inserter) caret = deps_.inserter->caret(*context.element);
            // An element exists on this path, so noFocus is always false here and the caret
            // carries the information.
            check->opaque.push_back({false, appKept, caret, focus});
        }
    } else {
        bool noFocus = false;
        // Absence of focus is believed only if there was none before the paste, the same
        // application is still in front, and both queries answer noValue. Any other error proves
        // nothing and leaves noFocus false.
        if (context.preNoFocus && appKept && context.app && accessibility) {
            const auto focused = accessibility->focusedElement(Accessibility::defaultTimeout);
            if (focused.error == AccessibilityError::noValue) {
                const auto ofApp = accessibility->focusedElementOfApplication(context.app->pid, appFocusTimeout);
                noFocus = ofApp.error == AccessibilityError::noValue;
            }
        }
        check->opaque.push_back({noFocus, appKept, std::nullopt, InsertionVerifier::FocusMatch::unknown});
    }

    // A readable field that has not shown the text, from a target that had not fetched it by the
    // previous sample, is sampled again until the restore's bound: the paste may still come.
    const bool fetchedBefore = check->fetchSeen;
    // Updated after the old value was copied, so one more sample follows the one that first
    // notices the fetch. If that is the sample at 2000 ms, another is taken at 2500 ms to give the
    // field time to show the text.
    check->fetchSeen = check->fetchSeen || (deps_.inserter && deps_.inserter->pasteFetched(context));
    const bool pasteMayStillCome = check->readable() && !check->landing->seen && !fetchedBefore &&
                                   std::chrono::milliseconds(check->elapsedMillis.back()) < TextInserter::restoreBound;
    // The counter is raised before scheduling, which uses it as the index of the next due time. An
    // unreadable field therefore gets exactly three samples, and a readable one at least three.
    if (++check->taken < sampleDueMillis.size() || pasteMayStillCome) {
        schedulePasteSample(check);
        return;
    }
    concludePasteCheck(check);
}

void DictationController::concludePasteCheck(const std::shared_ptr<PasteCheck>& check) {
    // The caller's own pointer keeps the check alive for the rest of this method.
    std::erase(pasteChecks_, check);
    const auto& context = check->context;
    const auto& opaque = check->opaque;
    std::optional<InsertionVerifier::Verdict> verdict;
    Shadow shadow = Shadow::notApplicable;
    if (check->readable()) {
        // The recorded landing is passed along because the samples alone may miss text that was
        // visible only briefly.
        verdict = InsertionVerifier::verdict(context.preValue, check->samples, context.insertedText, check->landing->seen);
    } else if (opaque.empty() || check->landing->seen) {
        shadow = Shadow::unverifiable;
    } else if (!context.element) {
        // A single sample with focus, or with another application in front, is enough to make the
        // result unverifiable.
        const bool allNoFocus =
            std::ranges::all_of(opaque, [](const auto& sample) { return sample.noFocus && sample.sameApp; });
        shadow = context.preNoFocus && allNoFocus ? Shadow::noFocus : Shadow::unverifiable;
    } else if (!context.preCaret ||
               std::ranges::any_of(opaque, [](const auto& sample) { return !sample.caret.has_value(); })) {
        shadow = Shadow::unverifiable;
    } else if (std::ranges::any_of(opaque, [&](const auto& sample) { return *sample.caret != *context.preCaret; })) {
        // One differing caret suffices. The branch before has made sure that the caret before the
        // paste and those of all samples exist, so dereferencing them is valid here.
        shadow = Shadow::caretMoved;
    } else if (check->autoSendScheduled) {
        // A Return can empty the field and bring the caret back to where it started, so an unmoved
        // caret says nothing about the paste.
        shadow = Shadow::unverifiable;
    } else if (std::ranges::all_of(opaque, [](const auto& sample) {
                   return sample.focus == InsertionVerifier::FocusMatch::same && sample.sameApp;
               })) {
        // Claimed only if every sample found the same field focused in the same application;
        // otherwise the caret may have stood still because the user had left.
        shadow = Shadow::caretUnchanged;
    } else {
        shadow = Shadow::unverifiable;
    }

    // An empty verdict equals neither value, so an unreadable field never counts as a failed
    // paste.
    const bool phantom = verdict == InsertionVerifier::Verdict::phantom;
    const bool otherLanded = verdict == InsertionVerifier::Verdict::changedWithoutText;
    // Shortens the take ID to its first eight characters, or writes a dash for a take without one.
    std::string line = "slate: verify take=" + (check->takeID ? check->takeID->substr(0, 8) : std::string("-"));
    line += " outcome=" + (verdict ? std::string(toRaw(*verdict)) : std::string("n/a"));
    line += " shadow=" + std::string(shadowWord(shadow));
    line += phantom || otherLanded ? " action=caught" : " action=none";
    line += " app=" + (context.app ? context.app->bundleID : std::string("unknown"));
    line += " role=" + (!context.element ? std::string("absent") : context.role.value_or("unreadable"));
    line += " value=" + std::string(!context.element ? "absent" : check->readable() ? "readable" : "unreadable");
    line += " caret=" + std::string(!context.element     ? "absent"
                                    : check->readable() ? "not-sampled"
                                    : context.preCaret  ? "readable"
                                                        : "unreadable");
    line += context.preNoFocus ? " nofocus=1" : " nofocus=0";
    line += check->autoSendScheduled ? " autosend=1" : " autosend=0";
    line += check->landing->seen ? " landed=1" : " landed=0";
    // A dash marks a readable field, whose samples do not record whether the application stayed in
    // front.
    line += " app_kept=" + std::string(opaque.empty() ? "-"
                                       : std::ranges::all_of(opaque, [](const auto& s) { return s.sameApp; }) ? "1"
                                                                                                            : "0");
    line += " t=";
    // Lists the real sampling times, separated by commas, such as t=152,603,1504, which shows how
    // late the samples ran.
    for (std::size_t i = 0; i < check->elapsedMillis.size(); ++i)
        line += (i ? "," : "") + std::to_string(check->elapsedMillis[i]);
    LearnTrace::log(line);

    if (!phantom && !otherLanded) return;
    // Logs the length in graphemes and not the dictated text itself.
    LearnTrace::log(std::string(phantom ? "slate: phantom paste caught (field unchanged) — "
                                        : "slate: paste caught (field changed without the text) — ") +
                    std::to_string(Text::graphemeCount(context.insertedText)) + " chars");
    const auto& pending = learning_->pendingReinforcement();
    const std::optional<Uuid> current = pending ? std::optional(pending->token) : std::nullopt;
    // A newer take may have set its own evidence since, and the token comparison leaves that
    // alone. Evidence from this paste is dropped, because the text it describes never showed up in
    // the field.
    if (current == check->reinforcementToken) learning_->cancelPendingReinforcement();
    if (auto slate = deps_.slate.lock()) slate->capture(context.insertedText);
    // Not silent, unlike the notices finishInsertion sends for caught text: there the outcome is
    // already on screen, whereas this take was shown as inserted.
    postSlate(AppNotification::scrivetSlateCaught, context.insertedText, false);
}

} // namespace scrivet
