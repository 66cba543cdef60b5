#pragma once
// The settings page's remembered facts without Qt: the facts grouped as the core presents them
// (pinned, active, proposed), each row with its wording, its glyph, Confirm for a proposed fact, the
// pencil that opens its editor and the trash that asks "Delete?" first; and the add field. One change
// runs at a time for the whole section (`busy`); the pencil and the trash stay live meanwhile.
//
// Failures: an edit that fails keeps its editor and the typed wording for another try; an add tells
// "not stored" (the draft stays, with a line saying so) from "stored, the list not refreshed yet" (the
// draft goes, with a line saying the fact was added), and clears the draft once the fact is stored,
// unless the user typed on meanwhile. `FactsFlow` runs the section over the page's fact actions; each
// call holds the flow weakly, so an answer after the section went is dropped.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"

#include "ScrivetCore/Dashboard/FactsPresentation.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct FactRowLook {
    struct Glyph {
        std::string symbol;
        double size = 10;
        std::string tooltip;
        bool operator==(const Glyph&) const = default;
    };
    std::string id;
    std::string text;
    bool spellingUnconfirmed = false;
    std::optional<Glyph> glyph;
    bool confirm = false;    // a proposed fact's "Confirm"
    bool editing = false;    // its editor stands in its place
    bool asksDelete = false; // "Delete?" stands in for the trash
    bool operator==(const FactRowLook&) const = default;
};

struct FactGroupLook {
    std::string title; // upper case
    std::vector<FactRowLook> rows;
    bool operator==(const FactGroupLook&) const = default;
};

struct MemoryFactsSection {
    using UserFact = FactsPresentation::UserFact;

    static constexpr std::string_view header = "What Velmora knows about you";
    static constexpr std::string_view explanation =
        "Learned automatically as you dictate, re-checked against your dictations every week, and used to spell "
        "your transcripts correctly. Everything here is editable — edits are permanent, deleting stops a fact from "
        "ever being re-learned, and the pin marks facts you added or confirmed yourself.";
    static constexpr std::string_view emptyText =
        "Nothing yet — keep dictating and Velmora will start to remember the names and details you use. You can "
        "also add a fact below, in your own words.";
    static constexpr std::string_view addPlaceholder = "Add a fact…";
    static constexpr std::string_view addHint =
        "Write it in your own words, like “Dana Whitfield is my aunt” or “I founded Larkspur Labs”.";
    static constexpr std::string_view confirmTooltip = "Confirm this — it becomes a pinned fact Velmora can rely on";
    static constexpr std::string_view editLabel = "Edit — your wording becomes permanent";
    static constexpr std::string_view deleteLabel = "Delete — permanently; never re-learned";
    static constexpr std::string_view proposedEditHint = "Saving confirms this fact — Velmora will rely on your wording.";
    static constexpr std::string_view editHint = "Your wording becomes permanent — Velmora will never rewrite it.";
    static constexpr std::string_view notStoredNote = "Couldn't add that fact — check your connection and try again.";
    static constexpr std::string_view storedNote = "Added — it shows here once your facts refresh.";

    std::vector<UserFact> facts;
    std::optional<std::string> editingID;
    std::string editDraft;
    std::optional<std::string> confirmDeleteID;
    std::string addDraft;
    bool busy = false;
    std::optional<std::string> addNote; // what the last add came to, when it was not plainly stored

    std::vector<FactGroupLook> groups() const;
    // The editor's hint for the fact being edited.
    std::string editorHint() const;
    bool canSaveEdit() const;
    bool canAdd() const;

    void openEditor(const UserFact& fact);
    void closeEditor() { editingID.reset(); }
    // The trash: this row asks, any other row's question ends.
    void askDelete(const std::string& id) { confirmDeleteID = id; }
};

class FactsFlow {
public:
    using UserFact = FactsPresentation::UserFact;
    static std::shared_ptr<FactsFlow> make(FactActions& actions, std::vector<UserFact> facts,
                                           std::function<void()> changed);
    const MemoryFactsSection& section() const { return section_; }

    void factsChanged(std::vector<UserFact> facts);
    void openEditor(const std::string& id);
    void closeEditor();
    void editDraft(std::string_view text);
    void askDelete(const std::string& id);
    void addDraft(std::string_view text);

    // Return or Save in the editor of `id`.
    void commitEdit(const std::string& id);
    void pin(const std::string& id);
    void remove(const std::string& id);
    void add();

private:
    FactsFlow(FactActions& actions, std::function<void()> changed) : actions_(actions), changed_(std::move(changed)) {}
    const UserFact* fact(const std::string& id) const;
    // The change in flight ended: the section is free again.
    void settle();

    FactActions& actions_;
    std::function<void()> changed_;
    MemoryFactsSection section_;
    WeakFactory<FactsFlow> weak_{this};
};

} // namespace scrivet
