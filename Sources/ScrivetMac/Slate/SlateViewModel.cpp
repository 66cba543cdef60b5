// The Slate page: selection, sidebar, rows, empty states, the header's actions and the discard rule.

#include "ScrivetMac/Slate/SlateViewModel.hpp"

#include "ScrivetCore/Slate/SlateTimestamp.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>

namespace scrivet {

SlateViewModel::SlateViewModel(Dependencies dependencies, SlateView view)
    : deps_(std::move(dependencies)), view_(std::move(view)), sequence_(deps_.mainQueue) {
    const auto stored = deps_.defaults ? deps_.defaults->boolean(deps_.sidebarKey.key) : std::nullopt;
    state_.sidebarOpen = stored.value_or(deps_.sidebarKey.defaultOpen);
    lastActive_ = deps_.slate.activeNoteID();
    seenWipes_ = deps_.slate.wipeCount();
    observer_ = deps_.slate.addObserver([this] { storeChanged(); });
}

SlateViewModel::~SlateViewModel() { deps_.slate.removeObserver(observer_); }

void SlateViewModel::setView(SlateView view) {
    sequence_.assertOnSequence("SlateViewModel");
    view_ = std::move(view);
    changed();
}

void SlateViewModel::changed() {
    if (onChange_) onChange_();
}

// The store announced a change: after a wipe the page starts afresh; when the active note moved away
// from a note, that note goes if it is still an untouched blank, unless a Slate take records or a
// refinement runs.
void SlateViewModel::storeChanged() {
    // A wiped store (sign-out) belongs to the next account: the page's search, scope and collection
    // field start afresh; the sidebar stays as the user left it.
    if (deps_.slate.wipeCount() != seenWipes_) {
        seenWipes_ = deps_.slate.wipeCount();
        const bool sidebarOpen = state_.sidebarOpen;
        state_ = SlateViewState{};
        state_.sidebarOpen = sidebarOpen;
    }
    const auto active = deps_.slate.activeNoteID();
    if (active != lastActive_) {
        const auto previous = std::exchange(lastActive_, active);
        discardIfUntouched(previous); // may announce again; lastActive_ already holds the new note
    }
    changed();
}

void SlateViewModel::discardIfUntouched(const std::optional<Uuid>& id) {
    if (!id || dictationInFlight() || state_.refining) return;
    deps_.slate.discardIfUntouchedBlank(*id);
}

void SlateViewModel::disappeared() {
    sequence_.assertOnSequence("SlateViewModel");
    discardIfUntouched(deps_.slate.activeNoteID());
}

bool SlateViewModel::dictationInFlight() const { return deps_.dictationInFlight && deps_.dictationInFlight(); }

const SlateStore::Note* SlateViewModel::selected() const {
    if (const auto active = deps_.slate.activeNoteID())
        if (const auto* note = deps_.slate.note(*active)) return note;
    const auto all = deps_.slate.displayNotes("");
    return all.empty() ? nullptr : all.front();
}

std::string SlateViewModel::headerHint() const { return view_.hotkeyLabel + " · hold to dictate"; }

std::string SlateViewModel::sidebarToggleHelp() const { return state_.sidebarOpen ? "Hide notes" : "Show all notes"; }

std::string SlateViewModel::newNoteHelp() const {
    return "New note — hold " + view_.hotkeyLabel + " (or click in) and dictate";
}

// The note record's own pin decides here; the store's clearing keeps organisation-pinned notes.
bool SlateViewModel::showsClearCaptured() const {
    return std::ranges::any_of(deps_.slate.notes(), [](const SlateStore::Note& note) {
        return note.origin == SlateStore::Origin::captured && !note.pinned;
    });
}

void SlateViewModel::writeSidebar() {
    if (deps_.defaults) deps_.defaults->setBoolean(deps_.sidebarKey.key, state_.sidebarOpen);
}

void SlateViewModel::toggleSidebar() {
    sequence_.assertOnSequence("SlateViewModel");
    state_.sidebarOpen = !state_.sidebarOpen;
    writeSidebar();
    changed();
}

void SlateViewModel::clearCaptured() {
    sequence_.assertOnSequence("SlateViewModel");
    deps_.slate.clearCaptured();
}

Uuid SlateViewModel::newNote() {
    sequence_.assertOnSequence("SlateViewModel");
    std::optional<std::string> collection;
    if (const auto* filed = std::get_if<SlateStore::LibraryScope::Collection>(&state_.scope.value))
        collection = filed->id;
    const Uuid id = deps_.slate.newNote(collection);
    deps_.slate.setActiveNoteID(id);
    return id;
}

void SlateViewModel::setQuery(std::string query) {
    sequence_.assertOnSequence("SlateViewModel");
    state_.query = std::move(query);
    changed();
}

void SlateViewModel::selectNote(const Uuid& id) {
    sequence_.assertOnSequence("SlateViewModel");
    deps_.slate.setActiveNoteID(id);
}

SlateViewModel::SidebarContent SlateViewModel::sidebarContent() const {
    if (deps_.slate.notes().empty()) return SidebarContent::emptyLibrary;
    return deps_.slate.displayNotes(state_.query, state_.scope).empty() ? SidebarContent::emptyScope
                                                                        : SidebarContent::list;
}

std::vector<SlateRow> SlateViewModel::rows() const {
    const auto* chosen = selected();
    const Date now = deps_.clock.now();
    std::vector<SlateRow> rows;
    for (const auto* note : deps_.slate.displayNotes(state_.query, state_.scope)) {
        rows.push_back({note->id, deps_.slate.isPinned(note->id), SlateStore::derivedTitle(*note),
                        note->origin == SlateStore::Origin::captured, SlateTimestamp::label(note->modifiedAt, now),
                        chosen && chosen->id == note->id});
    }
    return rows;
}

std::string SlateViewModel::emptyLibraryText() const {
    return "Hold " + view_.hotkeyLabel +
           " and speak — your words land here. Dictations that can't be inserted are saved automatically.";
}

std::string SlateViewModel::emptyScopeText() const {
    return state_.scope == SlateStore::LibraryScope::archived() ? "No archived notes" : "Nothing here yet";
}

} // namespace scrivet
