/*
 * Decides what drafts, saves and profile changes do to the account and memory sections. The
 * section structs hold the rules, and each flow wraps one with the save action and a `changed_`
 * callback: it changes its section first and then calls `changed_`, so a listener reads the new
 * state. A save has two halves: `commit` marks the section saving and hands out the text, and the
 * action's answer later clears the mark.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsAccount.hpp"

#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/Pages/PageText.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

namespace scrivet {


std::string AccountSection::currentName() const {
    return profile ? AccountIdentity::normalizedName(profile->displayName) : std::string();
}

std::string AccountSection::avatarLetter() const {
    const auto name = currentName();
    const auto& from = name.empty() ? email : name;
    if (from.empty()) return "?";
    // Cuts by grapheme and not by byte, so a letter such as "é", two bytes in UTF-8, stays whole.
    return Text::uppercased(Text::graphemePrefix(from, 1));
}

std::string AccountSection::nameLine() const { return nameIsSet() ? currentName() : std::string("Add your name"); }

std::string AccountSection::editLabel() const { return nameIsSet() ? "Edit" : "Add name"; }

// `cancelEdit` leaves the old draft in place; starting from the current name here is what drops
// it.
void AccountSection::beginEdit() {
    draft = currentName();
    editing = true;
}

bool AccountSection::canSave() const { return !trimmedBlanks(draft).empty(); }

std::optional<std::string> AccountSection::commit() {
    if (saving) return std::nullopt; // a Return while the save runs: no second save
    auto name = trimmedBlanks(draft);
    if (name.empty()) return std::nullopt;
    saving = true;
    return name;
}

void AccountSection::saved() {
    saving = false;
    editing = false;
}

bool MemorySection::dirty() const { return Text::trimmed(draft) != Text::trimmed(serverText); }

// An unsaved edit is one that differs from the text the server had until now: judged against the new
// text, an untouched editor would keep the old text whenever the server's changed.
void MemorySection::adopt(std::string_view server) {
    // Has to be worked out before `serverText` is replaced. With server text "A" and a new "B", a
    // draft "A" becomes "B", a draft "A2" stays, and an emptied editor takes "B".
    const bool unsavedEdit = dirty() && !draft.empty();
    serverText = std::string(server);
    if (!unsavedEdit) draft = serverText;
}

// An emptied editor over a server text such as "A" is dirty, so this can return an empty string,
// which is a save and differs from `nullopt`.
std::optional<std::string> MemorySection::commit() {
    if (saving || !dirty()) return std::nullopt;
    saving = true;
    saveFailed = false;
    return draft;
}

// Leaves `serverText` alone, so the draft just saved still counts as dirty until `adopt` brings
// the new text.
void MemorySection::answered(bool saved) {
    saving = false;
    if (saved)
        justSaved = true;
    else
        saveFailed = true;
}

std::optional<std::string> MemorySection::status() const {
    // `justSaved` wins, so a failure that arrives while "Saved" still shows appears once that note
    // ends.
    if (justSaved) return std::string(savedText);
    if (saveFailed) return std::string(failedText);
    return std::nullopt;
}

std::shared_ptr<AccountFlow> AccountFlow::make(SettingsActions& actions, std::string email,
                                               std::optional<UserProfile> profile, std::function<void()> changed) {
    std::shared_ptr<AccountFlow> flow(new AccountFlow(actions, std::move(changed)));
    flow->section_.email = std::move(email);
    flow->section_.profile = std::move(profile);
    return flow;
}

void AccountFlow::profileChanged(const std::optional<UserProfile>& profile) {
    section_.profile = profile;
    changed_();
}

void AccountFlow::beginEdit() {
    section_.beginEdit();
    changed_();
}

void AccountFlow::cancelEdit() {
    section_.cancelEdit();
    changed_();
}

void AccountFlow::editDraft(std::string_view text) {
    section_.draft = std::string(text);
    changed_();
}

void AccountFlow::commit() {
    const auto name = section_.commit();
    if (!name) return;
    // Announced before the action runs, so the saving state is seen even if the answer comes at
    // once.
    changed_();
    actions_.onSaveName(*name, [weak = weak_.weak()] {
        if (auto* self = weak.get()) {
            self->section_.saved();
            self->changed_();
        }
    });
}

std::shared_ptr<MemoryFlow> MemoryFlow::make(SettingsActions& actions, Clock& clock, WorkQueue& mainQueue,
                                             const std::optional<UserProfile>& profile, std::function<void()> changed) {
    std::shared_ptr<MemoryFlow> flow(new MemoryFlow(actions, clock, mainQueue, std::move(changed)));
    flow->section_.adopt(profile ? profile->profile : std::string());
    return flow;
}

void MemoryFlow::profileChanged(const std::optional<UserProfile>& profile) {
    const auto server = profile ? profile->profile : std::string();
    // A profile change that leaves this text as it was, such as a new name, redraws nothing.
    if (server == section_.serverText) return;
    section_.adopt(server);
    changed_();
}

void MemoryFlow::editDraft(std::string_view text) {
    section_.draft = std::string(text);
    changed_();
}

void MemoryFlow::revert() {
    section_.revert();
    changed_();
}

void MemoryFlow::commit() {
    const auto text = section_.commit();
    if (!text) return;
    changed_();
    actions_.onSaveMemory(*text, [weak = weak_.weak()](bool saved) {
        auto* self = weak.get();
        if (!self) return;
        self->section_.answered(saved);
        if (saved)
            // Each save's note ends on its own 1.6 s later; a later save neither cancels nor extends it.
            self->notes_.push_back(self->clock_.schedule(MemorySection::savedNote, std::nullopt, self->mainQueue_, [weak] {
                if (auto* flow = weak.get()) {
                    flow->section_.justSaved = false;
                    flow->changed_();
                }
            }));
        self->changed_();
    });
}

} // namespace scrivet
