#include "ScrivetMac/Insertion/TextInserter.hpp"

#include "Platform/KeySynth/KeySynthesizer.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Workspace/Workspace.hpp"
#include "ScrivetCore/Slate/SlateText.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <mutex>

namespace scrivet {

namespace {

const Log& insertionLog() {
    static const Log log("com.scrivet.mac", "insertion");
    return log;
}

// The text of a synthesized paste, marked so that clipboard histories leave it out.
PasteboardContents transientTextContents(std::string_view text) {
    return {{std::string(Pasteboard::plainTextType), std::string(text)},
            {std::string(Pasteboard::transientType), std::string()},
            {std::string(Pasteboard::passwordManagerHintType), std::string("secret")}};
}

} // namespace

// The user's clipboard while a paste's restore is pending, the change count of our own write and the
// served count before the paste: the restore waits for the target's fetch (or the bound) and runs only
// while the clipboard still holds our write; a paste or a copy meanwhile takes it over.
struct TextInserter::Restore {
    std::mutex mutex;
    std::uint64_t generation = 0; // moves whenever the pending restore is taken or replaced
    std::optional<PasteboardContents> pending;
    std::uint64_t ourChangeCount = 0;
    std::uint64_t servedBefore = 0;
    std::optional<std::uint64_t> servedAtLastLook; // none before the first look
    std::uint64_t pastedAt = 0;                    // uptime in nanoseconds
    std::unique_ptr<Clock::Timer> timer;
};

// What the clipboard is to be put back to after our own use of it.
struct TextInserter::RestoreTarget {
    PasteboardContents contents;
    bool fromPendingRestore = false; // a paste's restore was due and was taken over
};

TextInserter::TextInserter(Accessibility& accessibility, Pasteboard& pasteboard, KeySynthesizer& keys,
                           Workspace& workspace, Clock& clock, MainQueue& mainQueue)
    : accessibility_(accessibility), pasteboard_(pasteboard), keys_(keys), workspace_(workspace), clock_(clock),
      mainQueue_(mainQueue), mainThread_(mainQueue), restore_(std::make_unique<Restore>()) {}

TextInserter::~TextInserter() {
    std::unique_ptr<Clock::Timer> timer;
    {
        std::lock_guard lock(restore_->mutex);
        timer = std::move(restore_->timer);
    }
    if (timer) timer->cancel();
}

std::pair<TextInserter::Result, TextInserter::InsertionContext> TextInserter::insert(std::string_view text) {
    mainThread_.assertOnSequence("TextInserter::insert");
    InsertionContext context{.insertedText = std::string(text)};
    if (text.empty()) return {Result::failed, context};
    if (!accessibility_.isTrusted()) {
        leaveOnClipboard(text);
        return {Result::needsAccessibility, context};
    }

    // The focus, its role, value and caret in one read: each separate read is a wait for the target.
    // The frontmost application and the clipboard to restore (a wait for its owner) are read meanwhile.
    std::optional<InsertionTarget> before;
    RestoreTarget restore; // `meanwhile` runs once whatever the read's outcome
    FocusedField field = accessibility_.focusedField(Accessibility::defaultTimeout, probeTimeout, [&] {
        before = frontmostTarget();
        restore = takeRestoreTarget();
    });
    const FocusedElementResult& focused = field.focus;
    if (focused.element) {
        context.role = std::move(field.role);
        if (context.role == "AXSecureTextField") {
            leaveOnClipboard(text);
            InsertionContext secure{.element = focused.element, .insertedText = std::string(text)};
            return {Result::refusedSecureInput, secure};
        }
        context.element = focused.element;
        context.preValue = std::move(field.value);
        if (!context.preValue) context.preCaret = field.selectedRange;
        else context.insertedText = spacedAfterCaret(*context.preValue, field.selectedRange, text);
    } else {
        if (before && focused.error == AccessibilityError::noValue) {
            const FocusedElementResult inApp = accessibility_.focusedElementOfApplication(before->pid, probeTimeout);
            context.preNoFocus = !inApp.element && inApp.error == AccessibilityError::noValue;
        }
    }

    if (!pasteInsert(context.insertedText, context.servedBefore, std::move(restore))) {
        leaveOnClipboard(text);
        return {Result::leftOnClipboard, InsertionContext{.insertedText = std::string(text)}};
    }
    context.dispatchedAt = clock_.uptimeNanos();
    context.app = frontmostTarget();
    if (!before || !context.app || before->pid != context.app->pid) {
        // Another application came to the front: what was read before is about someone else.
        context.preCaret.reset();
        context.preNoFocus = false;
    }
    return {Result::insertedViaPaste, context};
}

// A take pasted after a word or a closing mark starts with a space, as dictation into the Slate does:
// the text before the caret is the field's value up to the caret's code point offset. Nothing is
// added when the caret cannot be read or lies beyond the value.
std::string TextInserter::spacedAfterCaret(std::string_view value, const std::optional<InsertionVerifier::Caret>& at,
                                           std::string_view text) {
    if (!at || at->location < 0) return std::string(text);
    std::size_t end = 0;
    for (std::int64_t seen = 0; seen < at->location; ++seen) {
        if (end >= value.size()) return std::string(text);
        Text::decodeAt(value, end);
    }
    return SlateText::spacedAtCaret(value.substr(0, end), text, {});
}

std::optional<TextInserter::InsertionTarget> TextInserter::frontmostTarget() {
    const auto app = workspace_.frontmostApplication();
    if (!app) return std::nullopt;
    return InsertionTarget{app->pid, app->bundleIdentifier.value_or("unknown")};
}

bool TextInserter::pasteInsert(std::string_view text, std::uint64_t& servedBefore, RestoreTarget target) {
    pasteboard_.setContents(transientTextContents(text));
    const std::uint64_t ours = pasteboard_.changeCount();
    servedBefore = pasteboard_.servedCount();
    if (!keys_.postCommandShortcut('v')) return false;
    scheduleRestore(std::move(target), ours, servedBefore);
    return true;
}

bool TextInserter::pasteFetched(const InsertionContext& context) const {
    return pasteboard_.servedCount() != context.servedBefore;
}

bool TextInserter::restorePending() const {
    std::lock_guard lock(restore_->mutex);
    return restore_->pending.has_value();
}

void TextInserter::leaveOnClipboard(std::string_view text) { pasteboard_.setContents(Pasteboard::plainTextContents(text)); }

TextInserter::RestoreTarget TextInserter::takeRestoreTarget() {
    std::optional<PasteboardContents> pending;
    std::uint64_t ours = 0;
    std::unique_ptr<Clock::Timer> timer;
    {
        std::lock_guard lock(restore_->mutex);
        ++restore_->generation;
        pending = std::exchange(restore_->pending, std::nullopt);
        ours = restore_->ourChangeCount;
        timer = std::move(restore_->timer);
    }
    // Outside the lock: cancelling waits for a firing that runs now, and the firing takes the lock.
    if (timer) timer->cancel();
    // Our own paste text still there: the user's contents are the pending ones, not what is shown.
    if (pending && pasteboard_.changeCount() == ours) return {std::move(*pending), true};
    return {pasteboard_.contents(), false};
}

void TextInserter::scheduleRestore(RestoreTarget target, std::uint64_t ourChangeCount, std::uint64_t servedBefore) {
    // An empty clipboard before: the pasted text stays.
    if (target.contents.empty()) return;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(restore_->mutex);
        generation = ++restore_->generation;
        restore_->pending = std::move(target.contents);
        restore_->ourChangeCount = ourChangeCount;
        restore_->servedBefore = servedBefore;
        restore_->servedAtLastLook.reset();
        restore_->pastedAt = clock_.uptimeNanos();
    }
    armRestoreLook(generation, restoreDelay);
}

void TextInserter::armRestoreLook(std::uint64_t generation, Duration delay) {
    auto timer = clock_.schedule(delay, std::nullopt, mainQueue_, [this, generation] { lookAtPendingRestore(generation); });
    {
        std::lock_guard lock(restore_->mutex);
        if (restore_->generation == generation) {
            std::swap(restore_->timer, timer);
        }
    }
    // Outside the lock: the timer that fired (when this is its next look) or one taken over before the
    // handle was kept.
    if (timer) timer->cancel();
}

void TextInserter::lookAtPendingRestore(std::uint64_t generation) {
    const std::uint64_t changeCount = pasteboard_.changeCount();
    const std::uint64_t served = pasteboard_.servedCount();
    const std::uint64_t now = clock_.uptimeNanos();
    enum class Next { lookAgain, restoreFetched, restoreUnfetched, dropped } next = Next::lookAgain;
    std::optional<PasteboardContents> due;
    {
        std::lock_guard lock(restore_->mutex);
        Restore& restore = *restore_;
        if (restore.generation != generation || !restore.pending) return;
        const bool fetched = served != restore.servedBefore;
        // A fetch seen at the first look is restoreDelay old; one seen later waits for a look that
        // finds no further request.
        const bool settled = fetched && (!restore.servedAtLastLook || *restore.servedAtLastLook == served);
        const bool bound = std::chrono::nanoseconds(now - restore.pastedAt) >= restoreBound;
        if (changeCount != restore.ourChangeCount) next = Next::dropped;
        else if (settled) next = Next::restoreFetched;
        else if (bound) next = Next::restoreUnfetched;
        if (next == Next::lookAgain) {
            restore.servedAtLastLook = served;
        } else {
            due = std::exchange(restore.pending, std::nullopt);
            ++restore.generation;
        }
    }
    switch (next) {
    case Next::lookAgain: armRestoreLook(generation, restoreLookInterval); return;
    // Someone copied since the paste: their contents win over the older ones.
    case Next::dropped: insertionLog().info("clipboard changed after the paste; not restored"); return;
    case Next::restoreUnfetched: insertionLog().notice("paste not fetched within the bound; clipboard restored"); break;
    case Next::restoreFetched: break;
    }
    pasteboard_.setContents(*due);
}

std::optional<std::string> TextInserter::copySelection(std::uint64_t timeoutMs, const CancelToken& token) {
    if (!accessibility_.isTrusted()) return std::nullopt;
    RestoreTarget target = takeRestoreTarget();
    const std::uint64_t before = pasteboard_.changeCount();
    if (!keys_.postCommandShortcut('c')) {
        // The paste's restore that was taken over is due: done now instead.
        if (target.fromPendingRestore) pasteboard_.setContents(target.contents);
        return std::nullopt;
    }
    const std::uint64_t polls = std::max<std::uint64_t>(1, timeoutMs / 15);
    std::optional<std::string> copied;
    for (std::uint64_t poll = 0; poll < polls; ++poll) {
        try {
            clock_.sleep(copyPollInterval, token);
        } catch (const CancellationError&) {
            // A cancelled sleep is no failure: the check below runs as usual.
        }
        if (pasteboard_.changeCount() != before) {
            copied = pasteboard_.plainText();
            break;
        }
    }
    pasteboard_.setContents(target.contents);
    if (!copied || Text::isBlank(*copied)) return std::nullopt;
    return copied;
}

std::optional<std::string> TextInserter::selectedText(std::int32_t pid) {
    mainThread_.assertOnSequence("TextInserter::selectedText");
    if (!accessibility_.isTrusted()) return std::nullopt;
    const FocusedElementResult focused = accessibility_.focusedElementOfApplication(pid, Accessibility::defaultTimeout);
    if (!focused.element) return std::nullopt;
    auto selected = accessibility_.stringAttribute(*focused.element, AccessibilityAttribute::selectedText,
                                                   Accessibility::defaultTimeout);
    if (!selected || Text::isBlank(*selected)) return std::nullopt;
    return selected;
}

std::optional<InsertionVerifier::Caret> TextInserter::caret(const AccessibilityElement& element) {
    return accessibility_.selectedTextRange(element, probeTimeout);
}

bool TextInserter::replaceTrailing(std::string_view inserted, std::string_view replacement) {
    mainThread_.assertOnSequence("TextInserter::replaceTrailing");
    const FocusedElementResult focused = accessibility_.focusedElement(Accessibility::defaultTimeout);
    if (focused.element && swapTrailing(*focused.element, inserted, replacement) == TrailingSwap::swapped) return true;
    leaveOnClipboard(replacement);
    return false;
}

TextInserter::TrailingSwap TextInserter::swapTrailing(const AccessibilityElement& element, std::string_view inserted,
                                                      std::string_view replacement) {
    mainThread_.assertOnSequence("TextInserter::swapTrailing");
    const auto value = accessibility_.stringAttribute(element, AccessibilityAttribute::value, Accessibility::defaultTimeout);
    if (!value) return TrailingSwap::unanswered;
    const std::size_t count = Text::graphemeCount(inserted);
    const std::size_t valueCount = Text::graphemeCount(*value);
    // Compared character by character, as canonically equivalent texts.
    const bool endsWithInserted = valueCount >= count && Text::canonicalEquals(Text::graphemeSuffix(*value, count), inserted);
    if (!endsWithInserted || !accessibility_.isValueSettable(element, Accessibility::defaultTimeout))
        return TrailingSwap::refused;
    const std::string swapped = Text::graphemePrefix(*value, valueCount - count) + std::string(replacement);
    return accessibility_.setValue(element, swapped, Accessibility::defaultTimeout) ? TrailingSwap::swapped
                                                                                   : TrailingSwap::refused;
}

std::string_view toRaw(TextInserter::Result result) {
    switch (result) {
    case TextInserter::Result::insertedViaPaste: return "insertedViaPaste";
    case TextInserter::Result::leftOnClipboard: return "leftOnClipboard";
    case TextInserter::Result::needsAccessibility: return "needsAccessibility";
    case TextInserter::Result::refusedSecureInput: return "refusedSecureInput";
    case TextInserter::Result::failed: return "failed";
    }
    return "failed";
}

} // namespace scrivet
