// Automatic titles: after every change of an untitled note's text, one wait until the note has been
// quiet for 90 s (and 120 s have passed since its last request), then one request whose answer lands
// only on the very text it was made from.

#include "ScrivetCore/Slate/AutoTitlePolicy.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <exception>

namespace scrivet {

// Length is counted in graphemes, not bytes, so an accented letter or a joined emoji counts once.
bool SlateNotesStore::acceptsAutoTitle(const Note& note) const {
    return AutoTitlePolicy::isEligible(note.title, note.titleSource) &&
           Text::graphemeCount(note.text) >= AutoTitlePolicy::minTextChars;
}

// Ends both the wait and a request under way. With the entry gone, a timer callback or an answer
// already queued no longer finds its generation and does nothing.
void SlateNotesStore::cancelAutoTitle(const Uuid& id) {
    const auto it = titleRegenTasks_.find(id);
    if (it == titleRegenTasks_.end()) return;
    it->second.timer.reset();
    if (it->second.request.valid()) {
        // Joined once it ends, so that the main thread never waits on a request.
        it->second.request.cancel();
        finishingRequests_.push_back(std::move(it->second.request));
    }
    titleRegenTasks_.erase(it);
}

void SlateNotesStore::scheduleAutoTitle(const Uuid& id) {
    if (!titleFetcher) return;
    const Note* found = note(id);
    if (!found || !acceptsAutoTitle(*found)) return;
    cancelAutoTitle(id);
    const Date current = now();
    const auto last = lastRegenAt_.find(id);
    // With the 90 s and 120 s above, a change at t=100 s after a request at t=95 s is due at
    // max(190, 215) = 215 s, a wait of 115 s. A due time already past is raised to a wait of zero
    // below.
    const Date due = AutoTitlePolicy::fireDate(
        current, last == lastRegenAt_.end() ? std::nullopt : std::optional<Date>(last->second));
    // One counter serves all notes, so a replaced task and its successor never share a number.
    const std::uint64_t generation = ++titleGeneration_;
    auto& task = titleRegenTasks_[id];
    task.generation = generation;
    task.timer = clock_.schedule(std::max(Duration::zero(), std::chrono::duration_cast<Duration>(due - current)),
                                 std::nullopt, mainQueue_, [weak = weak_from_this(), id, generation] {
                                     if (auto self = weak.lock()) self->requestTitle(id, generation);
                                 });
}

// Looks at requests only: a timer still waiting counts as idle. Ended requests may remain listed
// until the next requestTitle, hence the test of each one.
bool SlateNotesStore::titleRequestsIdle() const {
    const auto done = [](const Task<void>& request) { return !request.valid() || request.isDone(); };
    return std::all_of(finishingRequests_.begin(), finishingRequests_.end(), done) &&
           std::all_of(titleRegenTasks_.begin(), titleRegenTasks_.end(),
                       [&](const auto& entry) { return done(entry.second.request); });
}

void SlateNotesStore::autoTitleNow(const Uuid& id) {
    sequence_.assertOnSequence("SlateNotesStore");
    // Without a generation the quiet time and the task checks are skipped, but the title and
    // length rules still apply.
    requestTitle(id, std::nullopt);
}

void SlateNotesStore::requestTitle(const Uuid& id, std::optional<std::uint64_t> generation) {
    std::erase_if(finishingRequests_, [](const Task<void>& request) { return request.isDone(); });
    const auto task = generation ? titleRegenTasks_.find(id) : titleRegenTasks_.end();
    // The timer's callback may run after its task was cancelled or replaced; only the current task
    // may ask.
    if (generation && (task == titleRegenTasks_.end() || task->second.generation != *generation)) return;
    if (!titleFetcher) return;
    const Note* found = note(id);
    if (!found || !acceptsAutoTitle(*found)) return;
    // The whole text is kept for the comparison in applyTitle, although the fetcher gets only a
    // prefix of it.
    const std::string text = found->text;
    // Stamped when asking, not when answered, so a failed request also delays the next scheduled
    // one.
    lastRegenAt_[id] = now();
    Task<void> request([weak = weak_from_this(), fetcher = titleFetcher, queue = &mainQueue_, id, generation,
                        text](CancelToken token) {
        if (token.stop_requested()) return;
        std::string answer;
        try {
            answer = fetcher(Text::graphemePrefix(text, AutoTitlePolicy::maxTextChars), token);
        } catch (const CancellationError&) {
            return;
        } catch (const std::exception& error) {
            static const Log log("store", "slate");
            log.info(std::string("title failed error=") + error.what());
            return;
        }
        // The fetcher may return an answer despite a cancellation; it is dropped before anything
        // is posted.
        if (token.stop_requested()) return;
        postGuarded(*queue, weak, [id, generation, text, answer = std::move(answer)](SlateNotesStore& store) {
            store.applyTitle(id, text, answer, generation);
        });
    });
    // A scheduled request is kept in its note's entry, where cancelAutoTitle can reach it. One
    // from autoTitleNow has no entry and is only held until it ends.
    if (task != titleRegenTasks_.end())
        task->second.request = std::move(request);
    else
        finishingRequests_.push_back(std::move(request));
}

void SlateNotesStore::applyTitle(const Uuid& id, const std::string& sentFrom, const std::string& answer,
                                 std::optional<std::uint64_t> generation) {
    const std::string title = AutoTitlePolicy::sanitize(answer);
    if (title.empty()) return;
    if (generation) {
        // A later change or a rename replaced or cancelled the task that asked.
        const auto task = titleRegenTasks_.find(id);
        if (task == titleRegenTasks_.end() || task->second.generation != *generation) return;
    }
    const auto it = find(id);
    // Any edit since the request drops the answer, even one beyond the prefix that was sent.
    if (it == notes_.end() || it->text != sentFrom) return;
    // The title may have been set while the request ran. An answer for autoTitleNow carries no
    // generation, so this check must catch that case.
    if (!AutoTitlePolicy::isEligible(it->title, it->titleSource)) return;
    // The same automatic title again leaves modifiedAt alone and causes no write or hook call.
    if (it->title == title && it->titleSource == "auto") return;
    it->title = title;
    it->titleSource = "auto";
    it->modifiedAt = now();
    save();
    if (onMutate) onMutate();
    changed();
}

} // namespace scrivet
