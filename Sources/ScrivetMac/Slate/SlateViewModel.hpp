#pragma once
// The Slate page without Qt: its view state and what it shows and does, over the notes store itself.
// One page serves the floating window and the dashboard's Slate section. Its files:
//   SlateViewModel.cpp        the page: selection, sidebar, rows, empty states, the header's actions,
//                             and the untouched blank let go when the selection moves or the page goes
//   SlateViewCollections.cpp  the collection filter: scope chips, creating, renaming and deleting
//                             collections, the note waiting to be filed into a new one
//   SlateViewDetail.cpp       the selected note's pane: header, move menu, timestamps, footer, refinement
//
// Every user act is one store operation; the page redraws from the store, whose changes it follows.
// A refinement is applied only while the note still holds the text that was sent.
//
// Thread safety: main thread only. The copy confirmation's timer and the refinement's answer arrive on
// the main queue and do nothing once the model is gone.

#include "ScrivetMac/Slate/SlateActions.hpp"

#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class MainQueue;
class UserDefaults;

// The page's own state; each host builds its page with these initial values.
struct SlateViewState {
    std::string query;
    SlateStore::LibraryScope scope = SlateStore::LibraryScope::all();
    std::string newCollectionName;
    bool addingCollection = false;
    bool copied = false;
    bool showVersions = false;
    bool showRefine = false;
    bool refining = false;
    bool refineFailed = false;
    bool refineConflict = false;
    bool sidebarOpen = false;
    std::optional<std::string> renamingID;   // the collection the field renames
    std::optional<Uuid> pendingMoveNoteID;   // filed into the collection the field creates
};

// One note of the library list.
struct SlateRow {
    Uuid id;
    bool pinned = false;
    std::string title;
    bool caught = false; // "Caught" before the time
    std::string timestamp;
    bool highlighted = false;
    bool operator==(const SlateRow&) const = default;
};

// One chip of the collection filter.
struct SlateScopeChip {
    std::string label;
    SlateStore::LibraryScope scope;
    bool active = false;
    std::optional<std::string> collectionName; // the stored name of a collection's chip (rename, delete)
    bool operator==(const SlateScopeChip&) const = default;
};

// One entry of the move menu; a divider has no title.
struct SlateMoveItem {
    std::string title;
    std::string symbol;
    enum class Kind { inbox, collection, divider, newCollection } kind = Kind::divider;
    std::optional<std::string> collectionID;
    bool operator==(const SlateMoveItem&) const = default;
};

struct SlateMoveMenu {
    std::string label; // the note's collection, "Inbox" when unfiled
    bool filed = false; // the label is drawn stronger
    std::vector<SlateMoveItem> items;
};

// A symbol button of the detail's header.
struct SlateHeaderButton {
    std::string symbol;
    std::string help;
    bool strong = false; // ink 70 rather than 45
};

class SlateViewModel {
public:
    // Where a host keeps its sidebar's open state.
    struct SidebarKey {
        std::string_view key;
        bool defaultOpen;
    };
    static constexpr SidebarKey panelSidebar{"slateSidebarOpen", false};
    static constexpr SidebarKey embeddedSidebar{"slateSidebarOpenEmbedded", true};
    static constexpr Duration copiedFor = std::chrono::milliseconds(1400);

    struct Dependencies {
        SlateNotesStore& slate;
        Clock& clock;
        MainQueue& mainQueue;
        UserDefaults* defaults; // none keeps the sidebar's state in memory only
        SidebarKey sidebarKey;
        // Replaces the clipboard's contents with the plain text.
        std::function<void(const std::string& text)> copyText;
        // A take records into the Slate now, whatever note it names.
        std::function<bool()> dictationInFlight;
    };

    SlateViewModel(Dependencies dependencies, SlateView view);
    ~SlateViewModel();
    SlateViewModel(const SlateViewModel&) = delete;
    SlateViewModel& operator=(const SlateViewModel&) = delete;

    // The host's actions and shortcut label, replaced when the settings change.
    void setView(SlateView view);
    const SlateView& view() const { return view_; }
    const SlateViewState& state() const { return state_; }
    SlateNotesStore& slate() const { return deps_.slate; }
    Date now() const { return deps_.clock.now(); }
    Clock& clock() const { return deps_.clock; }
    MainQueue& mainQueue() const { return deps_.mainQueue; }
    // Called after every change of the page's state or of the store.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // --- The page and its sidebar ---
    // The active note, else the first note of the whole library; none for an empty store.
    const SlateStore::Note* selected() const;
    bool dictationInFlight() const;
    std::string headerHint() const;
    std::string sidebarToggleHelp() const;
    std::string newNoteHelp() const;
    bool showsClearCaptured() const;
    void toggleSidebar();
    void clearCaptured();
    Uuid newNote();
    void setQuery(std::string query);
    void selectNote(const Uuid& id);

    enum class SidebarContent { emptyLibrary, emptyScope, list };
    SidebarContent sidebarContent() const;
    std::vector<SlateRow> rows() const;
    std::string emptyLibraryText() const;
    std::string emptyScopeText() const;
    // The page left the screen: its active untouched blank goes, unless a Slate take records or a
    // refinement runs.
    void disappeared();

    // --- The collection filter ---
    std::vector<SlateScopeChip> chips() const;
    void chooseScope(SlateStore::LibraryScope scope);
    void toggleAddingCollection();
    void beginRename(const std::string& id, const std::string& name);
    void setNewCollectionName(std::string name);
    std::string collectionFieldPlaceholder() const;
    std::string collectionFieldButton() const;
    bool canCommitCollectionField() const;
    void commitCollectionField();
    void deleteCollection(const std::string& id);

    // --- The selected note ---
    // Each takes the note on display by id and does nothing when it is gone.
    void rename(const Uuid& id, const std::string& title);
    SlateHeaderButton archiveButton(const Uuid& id) const;
    SlateHeaderButton pinButton(const Uuid& id) const;
    void toggleArchived(const Uuid& id);
    void togglePinned(const Uuid& id);
    void deleteNote(const Uuid& id);
    SlateMoveMenu moveToMenu(const Uuid& id) const;
    void chooseMoveItem(const Uuid& id, const SlateMoveItem& item);
    // The timestamp row's text after the caught marker, computed now.
    std::string detailTimestamp(const SlateStore::Note& note) const;
    // The caught marker, or empty.
    static std::string caughtMarker(const SlateStore::Note& note);

    void copy(const Uuid& id);
    static bool insertEnabled(const SlateStore::Note& note) { return !note.text.empty(); }
    bool refineEnabled(const SlateStore::Note& note) const { return !note.text.empty() && !state_.refining; }
    static bool versionsEnabled(const SlateStore::Note& note) { return !note.versions.empty(); }
    void insert(const Uuid& id);
    // Open their popover when the note allows it (the footer's buttons are disabled otherwise).
    void openRefine(const Uuid& id);
    void openVersions(const Uuid& id);
    void closeRefine();
    void closeVersions();
    void runRefine(const Uuid& id, const std::string& instruction);

private:
    void changed();
    void storeChanged();
    void discardIfUntouched(const std::optional<Uuid>& id);
    void writeSidebar();
    void finishRefine(const Uuid& id, const std::string& expected, const std::optional<std::string>& result);

    Dependencies deps_;
    SlateView view_;
    SlateViewState state_;
    std::function<void()> onChange_;
    std::size_t observer_ = 0;
    std::optional<Uuid> lastActive_; // the active note as last seen, for the discard rule
    std::uint64_t seenWipes_ = 0;    // the store's wipes as last seen
    struct CopyTimer {
        std::unique_ptr<Clock::Timer> timer;
        bool fired = false;
    };
    std::list<CopyTimer> copyTimers_;
    SequenceChecker sequence_;
    WeakFactory<SlateViewModel> weak_{this};
};

} // namespace scrivet
