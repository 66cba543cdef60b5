/*
 * Follows one text field after a paste and ends with a value to learn from or the finding that the
 * text never landed. observe() resets the state and, once the paste is fetched or the wait is up,
 * begin() takes a baseline and sets up events, polling and a deadline. Events and polls lead to
 * noteChanged(), which classifies the field's text; the deadline, or a focus change after an edit,
 * leads to finish(). A null element_ means that no observation runs, so code that goes on after
 * noteChanged() tests it again.
 */
#include "ScrivetMac/Controller/EditObserver.hpp"

#include "ScrivetMac/Controller/LearnTrace.hpp"
#include "ScrivetMac/Insertion/InsertionVerifier.hpp"

#include "ScrivetCore/Learning/EditReading.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <chrono>

namespace scrivet {

namespace {

double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to - from).count(); }

Date plusSeconds(Date date, double seconds) {
    return date + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

EditObserver::EditObserver(FieldAccess& access, Clock& clock, MainQueue& mainQueue)
    : access_(access), clock_(clock), mainQueue_(mainQueue), mainChecker_(mainQueue), startedAt_(clock.now()) {}

// The timers and the watch call back through a bare this, so they must be gone before the members
// are.
EditObserver::~EditObserver() { stop(); }

void EditObserver::observe(AccessibilityElementRef element, std::string insertedText,
                           std::shared_ptr<LandingEvidence> landing, double window, std::function<bool()> pasteTaken) {
    mainChecker_.assertOnSequence("EditObserver::observe");
    stop();
    element_ = std::move(element);
    insertedText_ = std::move(insertedText);
    landing_ = std::move(landing);
    // The window counts from here, not from the first reading: with a 30 s window and a paste
    // fetched after 0.4 s, about 29.6 s remain when the deadline is armed.
    startedAt_ = clock_.now();
    if (!element_) return;
    if (!pasteTaken || pasteTaken()) {
        begin(window);
        return;
    }
    const std::uint64_t since = clock_.uptimeNanos();
    takenTimer_ = clock_.schedule(takenLookInterval, takenLookInterval, mainQueue_,
                                  [this, window, since, pasteTaken = std::move(pasteTaken)] {
                                      // The bound is tested first, so after 1 s the reading begins
                                      // without asking pasteTaken again.
                                      const bool bound = std::chrono::nanoseconds(clock_.uptimeNanos() - since) >= takenBound;
                                      if (!bound && !pasteTaken()) return;
                                      if (bound) LearnTrace::log("observe: paste not fetched — reading anyway");
                                      // The look repeats every 5 ms; cancelling it here keeps
                                      // begin() from running again for the same observation.
                                      takenTimer_->cancel();
                                      begin(window);
                                  });
}

void EditObserver::begin(double window) {
    // The baseline comes before the watch and the timers, so their first reading has a value to be
    // compared with if this one succeeded.
    noteChanged();
    if (!element_) return; // the baseline ended it: the field is too long to read
    if (!lastValue_) LearnTrace::log("observe: field value unreadable at baseline");

    const auto pid = access_.pid(*element_, FieldAccess::defaultTimeout);
    if (!pid) {
        LearnTrace::log("observe: pid lookup failed \u2014 poll-only");
        startPollingAndDeadline(window);
        return;
    }
    access_.enableAppAccessibility(*pid);
    watch_ = access_.watch(element_, *pid, mainQueue_, [this](FieldAccess::Event event) { handleEvent(event); });
    if (!watch_) LearnTrace::log("observe: AXObserver create failed \u2014 poll-only");
    startPollingAndDeadline(window);
}

void EditObserver::handleEvent(FieldAccess::Event event) {
    if (event != FieldAccess::Event::focusChanged) {
        noteChanged();
        return;
    }
    // Read before sawEdit_ is tested, so that an edit made just before the focus left still counts
    // and is delivered.
    noteChanged();
    if (!element_) return;
    if (!sawEdit_) {
        LearnTrace::log("observe: focus changed before any edit \u2014 still watching");
        return;
    }
    LearnTrace::log("observe: focus moved after edit \u2014 finalizing");
    finish();
}

void EditObserver::startPollingAndDeadline(double window) {
    pollTimer_ = clock_.schedule(pollInterval, pollInterval, mainQueue_, [this] { noteChanged(); });
    armDeadline(plusSeconds(startedAt_, window));
}

void EditObserver::armDeadline(Date at) {
    deadlineAt_ = at;
    if (deadlineTimer_) deadlineTimer_->cancel();
    // A moment already past becomes a zero delay, so finish() still arrives through the main queue
    // and not inside the caller.
    const Duration delay = std::max<Duration>(at - clock_.now(), Duration::zero());
    deadlineTimer_ = clock_.schedule(delay, std::nullopt, mainQueue_, [this] { finish(); });
}

// Takes one reading. A failed read changes nothing: the last value and the last anchored value
// stay as they were for the ending.
void EditObserver::noteChanged() {
    if (!element_) return;
    std::optional<std::string> value = access_.readValue(*element_, FieldAccess::defaultTimeout);
    if (!value) return;

    if (landing_ && !landing_->seen &&
        InsertionVerifier::pasteLanded(landing_->pre, {value}, landing_->inserted))
        landing_->seen = true;

    const std::size_t length = Text::graphemeCount(*value);
    if (length > largestReadableValue) {
        LearnTrace::log("observe: surface unanchorable (len=" + std::to_string(length) +
                        ") \u2014 history edit & teach is the correction path");
        // The callback is moved out and stop() runs before the call, so the callback may start a
        // new observation without having its state wiped afterwards.
        auto callback = std::exchange(onFinalValue, nullptr);
        stop();
        if (callback) callback({});
        return;
    }

    // This view points into lastValue_, so the classification has to run before the new value is
    // assigned.
    std::optional<std::string_view> previous;
    if (lastValue_) previous = *lastValue_;
    const EditReading reading = EditReading::classify(*value, insertedText_, previous);
    lastValue_ = *value;

    // An unanchored reading leaves lastAnchored_ alone, so the earlier value can still be
    // delivered. Text that merely landed is no edit; an anchored change beyond that is one, and it
    // lengthens the window.
    if (reading.anchored) {
        lastAnchored_ = *value;
        if (reading.landed) {
            if (!loggedLanding_) {
                LearnTrace::log("observe: landed (baseline) len=" + std::to_string(length));
                loggedLanding_ = true;
            }
        } else if (!reading.changed) {
            return;
        } else {
            sawEdit_ = true;
            extendDeadline();
        }
    }
    if (reading.changed) {
        const char* state = !reading.anchored ? "unanchored" : reading.landed ? "landed" : "anchored";
        LearnTrace::log(std::string("observe: change ") + state + " len=" + std::to_string(length));
    }
}

// Times are passed as seconds since startedAt_, which is why the first argument is 0: a deadline
// 30 s in and an edit 20 s in go in as 30 and 20. Only a later deadline is armed, so an edit
// cannot shorten the window.
void EditObserver::extendDeadline() {
    const Date now = clock_.now();
    const Date current = deadlineAt_.value_or(plusSeconds(startedAt_, defaultWindow));
    const double proposed = EditObservationDeadline::afterEdit(0.0, secondsBetween(startedAt_, current),
                                                               secondsBetween(startedAt_, now), extensionAfterEdit,
                                                               longestObservation);
    const Date proposedAt = plusSeconds(startedAt_, proposed);
    if (proposedAt > current) armDeadline(proposedAt);
}

void EditObserver::finish() {
    // Picks up what changed since the last poll, up to 1.5 s ago. This reading can itself end the
    // observation when the field has grown too long; the callback has then had its ending.
    noteChanged();
    if (!element_) return;
    // Read, yet never shown the text, by these readings or by the paste check's: the paste did not
    // bring it. (A field that held the text before the paste shows it landed in its readings.)
    const bool neverLanded = lastValue_ && landing_ && !landing_->seen && !loggedLanding_;
    // A field that was never readable, or a paste without a landing record, proves nothing here
    // and takes the ordinary ending below.
    if (neverLanded) {
        LearnTrace::log("observe: window closed \u2014 text never landed");
        auto callback = std::exchange(onFinalValue, nullptr);
        stop();
        if (callback) callback({.textNeverLanded = true});
        return;
    }
    if (lastAnchored_)
        LearnTrace::log("observe: window closed \u2014 delivering " + std::to_string(Text::graphemeCount(*lastAnchored_)) +
                        " chars");
    else
        LearnTrace::log("observe: window closed \u2014 no anchored value");
    // Moved out first because stop() clears lastAnchored_.
    Ending ending{.finalValue = std::move(lastAnchored_)};
    auto callback = std::exchange(onFinalValue, nullptr);
    stop();
    if (callback) callback(ending);
}

// Leaves onFinalValue in place, so a handler set before observe() survives the stop() at its
// start.
void EditObserver::stop() {
    if (takenTimer_) takenTimer_->cancel();
    takenTimer_.reset();
    if (deadlineTimer_) deadlineTimer_->cancel();
    deadlineTimer_.reset();
    deadlineAt_.reset();
    if (pollTimer_) pollTimer_->cancel();
    pollTimer_.reset();
    watch_.reset();
    element_.reset();
    landing_.reset();
    lastValue_.reset();
    lastAnchored_.reset();
    sawEdit_ = false;
    loggedLanding_ = false;
}

} // namespace scrivet
