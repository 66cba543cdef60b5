// The Slate page's collection filter: the scope chips and the field that creates or renames a
// collection, filing a waiting note into a collection it creates.

#include "ScrivetMac/Slate/SlateViewModel.hpp"

#include "ScrivetCore/Slate/SlateText.hpp"

namespace scrivet {

namespace {
// Changes the display only; the stored name stays empty.
std::string shownName(const std::string& name) { return name.empty() ? "Untitled" : name; }
} // namespace

// Builds the chips in a fixed order: All, Inbox, the collections as the store lists them, then
// Archived. Collection chips also carry the stored name, so an unnamed one shows "Untitled" but
// still hands on an empty string.
std::vector<SlateScopeChip> SlateViewModel::chips() const {
    using Scope = SlateStore::LibraryScope;
    std::vector<SlateScopeChip> chips;
    const auto add = [&](std::string label, Scope scope, std::optional<std::string> name = std::nullopt) {
        // Compared before the next line moves scope away.
        const bool active = state_.scope == scope;
        chips.push_back({std::move(label), std::move(scope), active, std::move(name)});
    };
    add("All", Scope::all());
    add("Inbox", Scope::inbox());
    for (const auto& collection : deps_.slate.collections())
        add(shownName(collection.name), Scope::collection(collection.id), collection.name);
    add("Archived", Scope::archived());
    return chips;
}

void SlateViewModel::chooseScope(SlateStore::LibraryScope scope) {
    sequence_.assertOnSequence("SlateViewModel");
    state_.scope = std::move(scope);
    changed();
}

// Opens or closes the field, keeping whatever rename or waiting note it had.
void SlateViewModel::toggleAddingCollection() {
    sequence_.assertOnSequence("SlateViewModel");
    state_.addingCollection = !state_.addingCollection;
    changed();
}

// Setting renamingID is what makes the shared field rename instead of create. The page also
// switches to the collection being renamed.
void SlateViewModel::beginRename(const std::string& id, const std::string& name) {
    sequence_.assertOnSequence("SlateViewModel");
    state_.renamingID = id;
    state_.newCollectionName = name;
    state_.scope = SlateStore::LibraryScope::collection(id);
    state_.addingCollection = true;
    changed();
}

void SlateViewModel::setNewCollectionName(std::string name) {
    sequence_.assertOnSequence("SlateViewModel");
    state_.newCollectionName = std::move(name);
    changed();
}

std::string SlateViewModel::collectionFieldPlaceholder() const {
    return state_.renamingID ? "Rename collection" : "Collection name";
}

std::string SlateViewModel::collectionFieldButton() const { return state_.renamingID ? "Save" : "Add"; }

bool SlateViewModel::canCommitCollectionField() const {
    // Uses the same trimming as commitCollectionField, so the button and the commit agree on what
    // counts as blank.
    return !SlateText::trimmedBlanks(state_.newCollectionName).empty();
}

// Finishes the field in one of two ways. With a renamingID it renames that collection, and a
// waiting note is dropped unfiled. Otherwise it creates one, files the waiting note in it if there
// is one, and shows it. A blank name leaves the field open and its state untouched.
void SlateViewModel::commitCollectionField() {
    sequence_.assertOnSequence("SlateViewModel");
    // An own copy, because newCollectionName is cleared before the name is used. "  Work " becomes
    // "Work".
    const std::string name(SlateText::trimmedBlanks(state_.newCollectionName));
    if (name.empty()) return;
    // The store announces each change; the field's state settles first so that every redraw sees it.
    const auto renaming = std::exchange(state_.renamingID, std::nullopt);
    const auto waiting = std::exchange(state_.pendingMoveNoteID, std::nullopt);
    state_.newCollectionName.clear();
    state_.addingCollection = false;
    if (renaming) {
        deps_.slate.renameCollection(*renaming, name);
    } else {
        // Creation comes first because the move and the new scope both need the returned id.
        const std::string id = deps_.slate.createCollection(name);
        if (waiting) deps_.slate.moveToCollection(*waiting, id);
        state_.scope = SlateStore::LibraryScope::collection(id);
    }
    changed();
}

void SlateViewModel::deleteCollection(const std::string& id) {
    sequence_.assertOnSequence("SlateViewModel");
    deps_.slate.deleteCollection(id);
}

} // namespace scrivet
