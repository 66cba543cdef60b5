#pragma once
// Delivers text into the focused application by the clipboard and a synthesized paste, putting the
// user's clipboard back once the target has fetched the text; reads or copies what is selected there
// and swaps the end of a field.

#include "Platform/Accessibility/Accessibility.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetMac/Insertion/InsertionVerifier.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace scrivet {

class Clock;
class KeySynthesizer;
class MainQueue;
class Pasteboard;
class Workspace;

// Thread safety: insert(), selectedText(), caret(), replaceTrailing() and swapTrailing() run on the
// main thread (asserted); pasteFetched(), restorePending() and leaveOnClipboard() run on any thread.
// copySelection() waits between polls and runs on a worker, never on the main thread, whose event loop
// must go on serving the clipboard meanwhile. The pending clipboard restore is shared behind a private
// mutex; its timer fires on the main queue.
class TextInserter {
public:
    enum class Result {
        insertedViaPaste,   // the paste keys were posted; whether the text landed is judged later
        leftOnClipboard,    // the keys could not be posted; the text is on the clipboard
        needsAccessibility, // not trusted for accessibility; the text is on the clipboard
        refusedSecureInput, // the focus is in a password field; the text is on the clipboard, nothing typed
        failed,             // the text was empty; nothing was done
    };

    // The frontmost application.
    struct InsertionTarget {
        std::int32_t pid = 0;
        std::string bundleID; // "unknown" when the application has none
        bool operator==(const InsertionTarget&) const = default;
    };

    // The destination as seen around the paste.
    struct InsertionContext {
        AccessibilityElementRef element;        // focused before the paste
        std::string insertedText;               // as given to insert()
        std::optional<std::string> preValue;    // the element's value before the paste
        std::optional<InsertionTarget> app;     // frontmost right after the paste
        std::optional<std::string> role;        // the element's role
        std::optional<InsertionVerifier::Caret> preCaret; // read only when preValue could not be
        bool preNoFocus = false; // nothing had the focus and the application confirmed it
        std::uint64_t dispatchedAt = 0; // uptime in nanoseconds right after the keys; 0 when none
        std::uint64_t servedBefore = 0; // the clipboard's served count right before the keys
    };

    // The user's clipboard comes back once the target has fetched the pasted text, at the earliest
    // restoreDelay after the paste; a fetch first seen later waits one more look, so that the target's
    // further requests are answered too. A paste not fetched within restoreBound is taken as never
    // coming: the clipboard comes back all the same. A slow target (one that answers accessibility
    // reads on its own thread before it takes the keys) fetches seconds after the paste.
    static constexpr Duration restoreDelay = std::chrono::milliseconds(350);
    static constexpr Duration restoreLookInterval = std::chrono::milliseconds(50);
    static constexpr Duration restoreBound = std::chrono::seconds(5);
    static constexpr Duration probeTimeout = std::chrono::milliseconds(250);
    static constexpr Duration copyPollInterval = std::chrono::milliseconds(15);

    TextInserter(Accessibility& accessibility, Pasteboard& pasteboard, KeySynthesizer& keys, Workspace& workspace,
                 Clock& clock, MainQueue& mainQueue);
    // A restore still pending is dropped.
    ~TextInserter();
    TextInserter(const TextInserter&) = delete;
    TextInserter& operator=(const TextInserter&) = delete;

    // After a letter, a digit or closing punctuation before the caret (read over accessibility), a text
    // that starts with a letter or digit goes in with one space before it; `insertedText` of the
    // context is the text as pasted.
    std::pair<Result, InsertionContext> insert(std::string_view text);
    // Copies the selection of the frontmost application by a synthesized copy and returns it, unless
    // blank; the clipboard is put back either way. Polls every 15 ms, timeoutMs / 15 times (at least once).
    std::optional<std::string> copySelection(std::uint64_t timeoutMs, const CancelToken& token = {});
    // The selected text of the focused element of process `pid`, unless blank.
    std::optional<std::string> selectedText(std::int32_t pid);
    // The element's selected range, read within 0.25 s.
    std::optional<InsertionVerifier::Caret> caret(const AccessibilityElement& element);
    // When the focused field's value ends with `inserted` and can be written, swaps that end for
    // `replacement`; otherwise puts `replacement` on the clipboard and returns false.
    bool replaceTrailing(std::string_view inserted, std::string_view replacement);
    // The swap of replaceTrailing() on a given field (the one a take was pasted into, wherever the
    // focus is now), without the clipboard: `unanswered` when its value could not be read (its
    // application may answer later), `refused` when it does not end with `inserted`, cannot be written
    // or the write failed.
    enum class TrailingSwap { swapped, refused, unanswered };
    TrailingSwap swapTrailing(const AccessibilityElement& element, std::string_view inserted, std::string_view replacement);
    // Puts `text` on the clipboard as plain text, for the user to paste; nothing restores it.
    void leaveOnClipboard(std::string_view text);
    // Whether the clipboard was fetched since the paste `context` describes: by its target, or by the
    // target of a newer paste.
    bool pasteFetched(const InsertionContext& context) const;
    // Whether a paste's restore of the user's clipboard is still to come.
    bool restorePending() const;

private:
    static std::string spacedAfterCaret(std::string_view value, const std::optional<InsertionVerifier::Caret>& caret,
                                        std::string_view text);
    struct Restore;
    struct RestoreTarget;

    std::optional<InsertionTarget> frontmostTarget();
    // `target`: the clipboard to put back, taken before (takeRestoreTarget).
    bool pasteInsert(std::string_view text, std::uint64_t& servedBefore, RestoreTarget target);
    RestoreTarget takeRestoreTarget();
    void scheduleRestore(RestoreTarget target, std::uint64_t ourChangeCount, std::uint64_t servedBefore);
    void armRestoreLook(std::uint64_t generation, Duration delay);
    void lookAtPendingRestore(std::uint64_t generation);

    Accessibility& accessibility_;
    Pasteboard& pasteboard_;
    KeySynthesizer& keys_;
    Workspace& workspace_;
    Clock& clock_;
    MainQueue& mainQueue_;
    SequenceChecker mainThread_;
    std::unique_ptr<Restore> restore_;
};

std::string_view toRaw(TextInserter::Result result);

} // namespace scrivet
