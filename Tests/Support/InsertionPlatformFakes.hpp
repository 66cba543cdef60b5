/*
 * Holds in-memory state behind four platform interfaces, so that code written against them can be
 * driven without a desktop. A test writes the answers through setters, the code under test reads
 * them through the overridden methods, and the test then reads back what was asked, posted or
 * activated. The containers of each fake sit behind that fake's own mutex, and getters return
 * copies, so a result stays valid after the lock is gone. The hooks onRead and onPost run with
 * that mutex free, so they can call back into the fakes.
 */
#pragma once
// Fakes of the insertion seams: an accessibility tree of fields, a clipboard with a change count, a
// key synthesizer whose posts a test can turn into an application's answer, and a workspace.
//
// Thread safety: every fake may be used from any thread (copySelection runs on a worker).

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/KeySynth/KeySynthesizer.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Workspace/Workspace.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::testing {

// A handle that carries nothing but a number. The attributes live in FakeAccessibility under that
// number, so changing a field does not touch handles already given out.
class FakeElement final : public AccessibilityElement {
public:
    explicit FakeElement(int id) : id(id) {}
    // Compares numbers, not addresses. The pointer form of dynamic_cast yields null for another
    // element type, which then counts as different instead of throwing.
    bool isSameElement(const AccessibilityElement& other) const override {
        const auto* fake = dynamic_cast<const FakeElement*>(&other);
        return fake && fake->id == id;
    }
    const int id;
};

// What an element answers; an absent attribute is unreadable.
struct FakeField {
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::optional<std::string> value;
    std::optional<std::string> title;
    std::optional<std::string> selectedText;
    std::optional<AccessibilityTextRange> selectedRange;
    std::optional<std::string> identifier;
    std::optional<AccessibilityPoint> position; // on the screen
    std::optional<AccessibilityPoint> size;
    std::optional<AccessibilityRect> selectionBounds; // of any range asked for
    // Off by default, so a write through the interface is refused until the test turns this on.
    bool settable = false;
    // Null unless set. A window whose own position or size will be asked for has to come from
    // addField too, since lookups go by number.
    AccessibilityElementRef window;
};

class FakeAccessibility final : public Accessibility {
public:
    // One call of the seam: what was asked and within which bound.
    struct Call {
        // The method's name, except that stringAttribute and geometry log the attribute asked for,
        // such as "role" or "position".
        std::string what;
        Duration timeout;
    };

    // The number is taken and the record stored under one lock, so concurrent calls get distinct
    // numbers, starting at 1. Records are not removed again, so a handle stays answerable as long
    // as the fake lives.
    AccessibilityElementRef addField(FakeField field) {
        std::lock_guard lock(mutex_);
        auto element = std::make_shared<FakeElement>(nextId_++);
        fields_[element->id] = std::move(field);
        return element;
    }
    void setTrusted(bool trusted) { trusted_ = trusted; }
    void setFocus(FocusedElementResult result) {
        std::lock_guard lock(mutex_);
        focus_ = std::move(result);
    }
    // Takes no lock itself: setFocus does, and std::mutex must not be locked twice by one thread.
    void focus(const AccessibilityElementRef& element) { setFocus({element, std::nullopt}); }
    void setApplicationFocus(std::int32_t pid, FocusedElementResult result) {
        std::lock_guard lock(mutex_);
        applicationFocus_[pid] = std::move(result);
    }
    void setFocusedWindow(std::int32_t pid, AccessibilityElementRef window) {
        std::lock_guard lock(mutex_);
        focusedWindows_[pid] = std::move(window);
    }
    // A copy of the record as it is now, for checking what a write left. Only the number is looked
    // up: an unknown one makes at() throw std::out_of_range, and a handle from another
    // FakeAccessibility can hit an unrelated record here.
    FakeField field(const AccessibilityElementRef& element) const {
        std::lock_guard lock(mutex_);
        return fields_.at(id(*element));
    }
    // The test's own edit, as if the application had changed the field: it bypasses settable and
    // refuseWrites and is not logged, unlike the overload with a timeout. Passing nullopt makes
    // the value unreadable.
    void setValue(const AccessibilityElementRef& element, std::optional<std::string> value) {
        std::lock_guard lock(mutex_);
        fields_.at(id(*element)).value = std::move(value);
    }
    void setSelectedRange(const AccessibilityElementRef& element, std::optional<AccessibilityTextRange> range) {
        std::lock_guard lock(mutex_);
        fields_.at(id(*element)).selectedRange = range;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The bound of the first call named `what`, if there was one.
    std::optional<Duration> timeoutOf(const std::string& what) const {
        // calls() locks and returns a copy, which the loop keeps alive to its end. Holding the
        // mutex here as well would deadlock.
        for (const Call& call : calls())
            if (call.what == what) return call.timeout;
        return std::nullopt;
    }

    // Neither logged nor consulted by the other methods: with trust off they still answer from the
    // fields.
    bool isTrusted() const override { return trusted_; }
    FocusedElementResult focusedElement(Duration timeout) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"focusedElement", timeout});
        return focus_;
    }
    FocusedElementResult focusedElementOfApplication(std::int32_t pid, Duration timeout) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"focusedElementOfApplication", timeout});
        const auto found = applicationFocus_.find(pid);
        // A process without an entry answers cannotComplete, while focusedElement starts out with
        // noValue, so a test can tell the two lookups apart by their error.
        if (found == applicationFocus_.end()) return {nullptr, AccessibilityError::cannotComplete};
        return found->second;
    }
    AccessibilityElementRef focusedWindowOfApplication(std::int32_t pid, Duration timeout) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"focusedWindowOfApplication", timeout});
        const auto found = focusedWindows_.find(pid);
        return found == focusedWindows_.end() ? nullptr : found->second;
    }
    AccessibilityElementRef windowOf(const AccessibilityElement& element, Duration timeout) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"windowOf", timeout});
        return fields_.at(id(element)).window;
    }
    std::optional<std::string> stringAttribute(const AccessibilityElement& element, AccessibilityAttribute attribute,
                                               Duration timeout) override {
        std::lock_guard lock(mutex_);
        // Looked up before the switch, so an unknown element throws before anything is logged. The
        // reference stays valid because the lock is held until the answer has been copied out.
        const FakeField& field = fields_.at(id(element));
        switch (attribute) {
        case AccessibilityAttribute::role: calls_.push_back({"role", timeout}); return field.role;
        case AccessibilityAttribute::subrole: calls_.push_back({"subrole", timeout}); return field.subrole;
        case AccessibilityAttribute::value: calls_.push_back({"value", timeout}); return field.value;
        case AccessibilityAttribute::title: calls_.push_back({"title", timeout}); return field.title;
        case AccessibilityAttribute::selectedText: calls_.push_back({"selectedText", timeout}); return field.selectedText;
        case AccessibilityAttribute::identifier: calls_.push_back({"identifier", timeout}); return field.identifier;
        }
        // An attribute without a case above ends here, unreadable and unlogged.
        return std::nullopt;
    }
    std::optional<AccessibilityTextRange> selectedTextRange(const AccessibilityElement& element, Duration timeout) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"selectedTextRange", timeout});
        return fields_.at(id(element)).selectedRange;
    }
    std::optional<AccessibilityRect> boundsForRange(const AccessibilityElement& element, AccessibilityTextRange range,
                                                    Duration timeout) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"boundsForRange", timeout});
        // Call has no place for a range, so ranges are kept apart, one entry for each
        // "boundsForRange" in the log and in the same order.
        boundsAskedFor_.push_back(range);
        return fields_.at(id(element)).selectionBounds;
    }
    std::optional<AccessibilityPoint> geometry(const AccessibilityElement& element, AccessibilityGeometry what,
                                               Duration timeout) override {
        std::lock_guard lock(mutex_);
        const FakeField& field = fields_.at(id(element));
        calls_.push_back({what == AccessibilityGeometry::position ? "position" : "size", timeout});
        return what == AccessibilityGeometry::position ? field.position : field.size;
    }
    // Moves an element (or a window) on the screen.
    void setPosition(const AccessibilityElementRef& element, std::optional<AccessibilityPoint> position) {
        std::lock_guard lock(mutex_);
        fields_.at(id(*element)).position = position;
    }
    bool isValueSettable(const AccessibilityElement& element, Duration timeout) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"isValueSettable", timeout});
        return fields_.at(id(element)).settable;
    }
    bool setValue(const AccessibilityElement& element, std::string_view value, Duration timeout) override {
        std::lock_guard lock(mutex_);
        // Logged before the check below, so a refused attempt still shows in calls() while the
        // field keeps its old value. A successful write changes the value alone: selectedRange and
        // selectedText stay as the test set them.
        calls_.push_back({"setValue", timeout});
        FakeField& field = fields_.at(id(element));
        if (!field.settable || refuseWrites) return false;
        field.value = std::string(value);
        return true;
    }

    // Makes writes fail while isValueSettable still reports the field's own flag, which plays an
    // application that offers a writable field and then rejects the write.
    std::atomic<bool> refuseWrites{false};
    // The ranges whose bounds were asked for, in order.
    std::vector<AccessibilityTextRange> boundsAskedFor() const {
        std::lock_guard lock(mutex_);
        return boundsAskedFor_;
    }

private:
    // The reference form of dynamic_cast throws std::bad_cast for an element of another type. It
    // takes no lock, as the number is const, so callers may hold mutex_.
    static int id(const AccessibilityElement& element) { return dynamic_cast<const FakeElement&>(element).id; }

    mutable std::mutex mutex_;
    std::atomic<bool> trusted_{true};
    int nextId_ = 1;
    std::map<int, FakeField> fields_;
    FocusedElementResult focus_{nullptr, AccessibilityError::noValue};
    std::map<std::int32_t, FocusedElementResult> applicationFocus_;
    std::map<std::int32_t, AccessibilityElementRef> focusedWindows_;
    std::vector<Call> calls_;
    std::vector<AccessibilityTextRange> boundsAskedFor_;
};

// Two counters tell writing from pasting: setContents moves the change count and fetch moves the
// served count, while contents() and plainText() move neither.
class FakePasteboard final : public Pasteboard {
public:
    PasteboardContents contents() override {
        // Runs before the lock is taken, so the hook may write to this same pasteboard. If it
        // calls copyFromElsewhere, this read already returns the new text, as when a copy slips in
        // just ahead of it.
        if (onRead) onRead();
        std::lock_guard lock(mutex_);
        return contents_;
    }
    void setContents(const PasteboardContents& contents) override {
        std::lock_guard lock(mutex_);
        contents_ = contents;
        // Counts writes, not differences: setting the same contents twice takes it from 0 to 2. It
        // moves before the lock is released, so whoever reads the new contents also finds the new
        // count.
        ++count_;
    }
    std::optional<std::string> plainText() override {
        std::lock_guard lock(mutex_);
        // The first plain text entry wins. Without one the answer is nullopt, which differs from
        // an empty text.
        for (const auto& representation : contents_)
            if (representation.type == plainTextType) return representation.data;
        return std::nullopt;
    }
    std::uint64_t changeCount() const override { return count_; }
    std::uint64_t servedCount() const override { return served_; }

    // Another application copies plain text.
    void copyFromElsewhere(std::string_view text) { setContents(plainTextContents(text)); }
    // Called as the contents are read (set before use).
    std::function<void()> onRead;
    // Another application pastes: it fetches the plain text, and the served count moves.
    std::optional<std::string> fetch() {
        // Counted before the text is looked up, so a fetch that finds no plain text is counted
        // too.
        ++served_;
        return plainText();
    }

private:
    std::mutex mutex_;
    PasteboardContents contents_;
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> served_{0};
};

// Records the posted shortcuts; `onPost` plays the focused application's answer.
class FakeKeySynthesizer final : public KeySynthesizer {
public:
    bool postCommandShortcut(char letter) override {
        // With posting off, nothing is recorded and the hook does not run.
        if (!canPost) return false;
        std::function<void(char)> answer;
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(letter);
            // Copied under the lock but called after it, so the hook may read posted() or post
            // further keys without a deadlock. The letter is already recorded by then.
            answer = onPost;
        }
        // Runs on the posting thread, so its effects are in place when this method returns. A hook
        // that answers 'c' with copyFromElsewhere has moved the change count before the caller
        // looks at it.
        if (answer) answer(letter);
        return true;
    }
    // Return is written down as '\n'.
    bool postReturn() override {
        if (!canPost) return false;
        std::lock_guard lock(mutex_);
        // Return does not run onPost, so a test sees it in posted() alone: 'v' followed by Return
        // reads "v\n".
        posted_.push_back('\n');
        return true;
    }
    std::string posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }

    std::atomic<bool> canPost{true};
    std::function<void(char)> onPost; // set before the keys are posted

private:
    mutable std::mutex mutex_;
    std::string posted_;
};

// The frontmost application and the active window are separate settings: changing one leaves the
// other as it was, so a test that needs them to agree sets both.
class FakeWorkspace final : public Workspace {
public:
    void setFrontmost(std::optional<RunningApplication> app) {
        std::lock_guard lock(mutex_);
        frontmost_ = std::move(app);
    }
    std::optional<RunningApplication> frontmostApplication() override {
        std::lock_guard lock(mutex_);
        return frontmost_;
    }
    // The windows of the desktop: the active one, and which process each belongs to. Activating a
    // known window makes it the active one at once, unless `activatesAtOnce` is off (the window
    // manager then takes its time, and the test brings the window with setActiveWindow).
    void setActiveWindow(ActiveWindow active) {
        std::lock_guard lock(mutex_);
        active_ = active;
        // Windows become known here and stay known when another one turns active: after setting 1
        // and then 2, both can be activated. An absent window clears the active one and adds
        // nothing.
        if (active.window) windows_[*active.window] = active.pid;
    }
    ActiveWindow activeWindow() override {
        std::lock_guard lock(mutex_);
        return active_;
    }
    bool activateWindow(std::uint64_t window) override {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so attempts on unknown windows show in activations() too.
        activations_.push_back(window);
        const auto found = windows_.find(window);
        if (found == windows_.end()) return false;
        if (activatesAtOnce) active_ = {window, found->second};
        // True means the window is known. With activatesAtOnce off, activeWindow() still gives the
        // old answer at this point.
        return true;
    }
    std::vector<std::uint64_t> activations() const {
        std::lock_guard lock(mutex_);
        return activations_;
    }
    std::atomic<bool> activatesAtOnce{true};

private:
    mutable std::mutex mutex_;
    std::optional<RunningApplication> frontmost_;
    ActiveWindow active_;
    std::map<std::uint64_t, std::optional<std::int32_t>> windows_;
    std::vector<std::uint64_t> activations_;
};

} // namespace scrivet::testing
