/*
 * Turns the remembered facts into rows and runs the changes the user makes to them.
 * MemoryFactsSection holds the state and derives the looks from it; FactsFlow alters that state,
 * calls `changed` after each step, and sends edits, pins, deletions and additions to the fact
 * actions. Such a change sets `busy` before its action starts and settle() clears it when the
 * answer comes; until then another change is turned away.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/MemoryFactsSection.hpp"

#include "ScrivetMac/Dashboard/Pages/PageText.hpp"

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {


std::vector<FactGroupLook> MemoryFactsSection::groups() const {
    std::vector<FactGroupLook> looks;
    for (const auto& group : FactsPresentation::groups(facts)) {
        FactGroupLook look{Text::uppercased(group.title), {}};
        for (const auto& fact : group.facts) {
            const auto shown = FactsPresentation::displayText(fact.fact);
            FactRowLook row{fact.id, shown.text, shown.spellingUnconfirmed, std::nullopt, false, false, false};
            // A proposed fact, or one with a status not named here, keeps no glyph.
            if (fact.status == "pinned")
                row.glyph = FactRowLook::Glyph{"pin.fill", 10, std::string(FactsPresentation::pinnedTooltip)};
            else if (fact.status == "active")
                row.glyph = FactRowLook::Glyph{"info.circle", 11, FactsPresentation::verifiedTooltip(fact.confidence)};
            row.confirm = fact.status == "proposed";
            row.editing = editingID == fact.id;
            row.asksDelete = confirmDeleteID == fact.id;
            look.rows.push_back(std::move(row));
        }
        looks.push_back(std::move(look));
    }
    return looks;
}

std::string MemoryFactsSection::editorHint() const {
    // With no editor open, the empty `editingID` equals no fact's id and the general hint is
    // returned.
    for (const auto& fact : facts)
        if (editingID == fact.id && fact.status == "proposed") return std::string(proposedEditHint);
    return std::string(editHint);
}

bool MemoryFactsSection::canSaveEdit() const { return !busy && !trimmedBlanks(editDraft).empty(); }

bool MemoryFactsSection::canAdd() const { return !busy && !trimmedBlanks(addDraft).empty(); }

// The draft starts from the sanitized wording, the same form commitEdit() sends. A pending
// "Delete?" ends, whichever row asked it.
void MemoryFactsSection::openEditor(const UserFact& fact) {
    editingID = fact.id;
    editDraft = FactsPresentation::sanitizedForSave(fact.fact);
    confirmDeleteID.reset();
}

std::shared_ptr<FactsFlow> FactsFlow::make(FactActions& actions, std::vector<UserFact> facts,
                                           std::function<void()> changed) {
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<FactsFlow> flow(new FactsFlow(actions, std::move(changed)));
    // Set directly, not through factsChanged(), so `changed` does not run before the caller holds
    // the flow.
    flow->section_.facts = std::move(facts);
    return flow;
}

// The pointer leads into `section_.facts` and is good just until that list is replaced.
const FactsFlow::UserFact* FactsFlow::fact(const std::string& id) const {
    for (const auto& each : section_.facts)
        if (each.id == id) return &each;
    return nullptr;
}

void FactsFlow::settle() {
    section_.busy = false;
    changed_();
}

// The open editor, the drafts and `busy` outlast a new list; an `editingID` that is no longer in
// it simply matches no row.
void FactsFlow::factsChanged(std::vector<UserFact> facts) {
    section_.facts = std::move(facts);
    changed_();
}

// An unknown id leaves the editor as it was, though `changed` still runs.
void FactsFlow::openEditor(const std::string& id) {
    if (const auto* found = fact(id)) section_.openEditor(*found);
    changed_();
}

void FactsFlow::closeEditor() {
    section_.closeEditor();
    changed_();
}

void FactsFlow::editDraft(std::string_view text) {
    section_.editDraft = std::string(text);
    changed_();
}

void FactsFlow::askDelete(const std::string& id) {
    section_.askDelete(id);
    changed_();
}

void FactsFlow::addDraft(std::string_view text) {
    section_.addDraft = std::string(text);
    changed_();
}

void FactsFlow::commitEdit(const std::string& id) {
    const auto wording = FactsPresentation::sanitizedForSave(section_.editDraft);
    if (wording.empty() || section_.busy) return;
    // Set before the action starts, so that even an answer given at once finds the flag up and
    // settle() has the last word.
    section_.busy = true;
    changed_();
    // The id is kept to compare with `editingID` on return: the pencil stays live, so another
    // fact's editor may be open by then and must not be closed.
    actions_.editFact(id, wording, [weak = weak_.weak(), id](bool saved) {
        auto* self = weak.get();
        if (!self) return;
        // A failed edit keeps the editor and what was typed, so nothing is lost.
        if (saved && self->section_.editingID == id) self->section_.closeEditor();
        self->settle();
    });
}

void FactsFlow::pin(const std::string& id) {
    if (section_.busy) return;
    section_.busy = true;
    changed_();
    // The outcome is not looked at: success and failure both just free the section, and the rows
    // change when factsChanged() brings a new list.
    actions_.pinFact(id, [weak = weak_.weak()](bool) {
        if (auto* self = weak.get()) self->settle();
    });
}

void FactsFlow::remove(const std::string& id) {
    if (section_.busy) return;
    section_.busy = true;
    // The question ends as the deletion starts, so the row shows its trash again while the answer
    // is awaited.
    section_.confirmDeleteID.reset();
    changed_();
    actions_.deleteFact(id, [weak = weak_.weak()](bool) {
        if (auto* self = weak.get()) self->settle();
    });
}

void FactsFlow::add() {
    const auto text = Text::trimmed(section_.addDraft);
    if (text.empty() || section_.busy) return;
    section_.busy = true;
    section_.addNote.reset();
    changed_();
    const auto sent = section_.addDraft;
    actions_.addFact(text, [weak = weak_.weak(), sent](FactChangeOutcome outcome) {
        auto* self = weak.get();
        if (!self) return;
        auto& section = self->section_;
        // Once stored, the draft goes (unless the user typed on meanwhile): a second add would store
        // the fact twice.
        if (outcome != FactChangeOutcome::notStored && section.addDraft == sent) section.addDraft.clear();
        // A plainly stored fact sets no note; the one from an earlier try was already cleared
        // before sending.
        if (outcome == FactChangeOutcome::notStored)
            section.addNote = std::string(MemoryFactsSection::notStoredNote);
        else if (outcome == FactChangeOutcome::storedNotRefreshed)
            section.addNote = std::string(MemoryFactsSection::storedNote);
        self->settle();
    });
}

} // namespace scrivet
