#pragma once
// The settings page's "Account" and "What Velmora knows about you" sections without Qt. The account
// section shows the signed-in account (an initial, the name or "Add your name", the e-mail) and edits
// the display name; Save or Return hands the name, trimmed of spaces and tabs, to the save action once:
// a Return while that save runs is ignored. The memory section edits the profile text the account
// keeps: dirty while the editor, trimmed, differs from the server's text, revert takes the server's
// text back, and a new server text is adopted unless it would overwrite an unsaved edit.
//
// `AccountFlow` and `MemoryFlow` run them over the page's settings actions; each call holds its flow
// weakly, so an answer after the section went is dropped. A memory save that went through shows
// "Saved" for 1.6 s on the clock.
//
// Thread safety: main thread only.

#include "ScrivetCore/Account/AccountIdentity.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class SettingsActions;
class WorkQueue;

struct AccountSection {
    static constexpr std::string_view header = "Account";
    static constexpr std::string_view caption =
        "Velmora spells your name right in every transcript and uses it to personalize cleanup.";
    static constexpr std::string_view namePlaceholder = "Your name";

    std::string email;
    std::optional<UserProfile> profile;
    bool editing = false;
    std::string draft;
    bool saving = false;

    // The profile's display name, normalised; empty without a profile.
    std::string currentName() const;
    bool nameIsSet() const { return !currentName().empty(); }
    // The name's first character in upper case, else the e-mail's, else "?".
    std::string avatarLetter() const;
    // The name, or "Add your name".
    std::string nameLine() const;
    // "Edit" or "Add name".
    std::string editLabel() const;
    bool showsCaption() const { return nameIsSet() && !editing; }

    void beginEdit();
    void cancelEdit() { editing = false; }
    // The draft trimmed of spaces and tabs (not line breaks) is not empty.
    bool canSave() const;
    // Save or Return: the name to hand to the action, and the section saving; nothing while blank or
    // while a save runs.
    std::optional<std::string> commit();
    // The action returned.
    void saved();
};

struct MemorySection {
    static constexpr std::string_view header = "What Velmora knows about you";
    static constexpr std::string_view help =
        "Velmora learns this automatically as you dictate and uses it to spell your transcripts correctly. Fix "
        "anything that's wrong, or add something you'd like it to remember.";
    static constexpr std::string_view placeholder =
        "Nothing yet — keep dictating and Velmora will start to remember the names and details you use. You can "
        "also add notes here, like “I work at Fernhill Analytics” or “my manager is Priya Raman.”";
    static constexpr std::string_view savedText = "Saved";
    static constexpr std::string_view failedText = "Couldn't save — check your connection";
    static constexpr Duration savedNote = std::chrono::milliseconds(1600);

    std::string serverText;
    std::string draft;
    bool saving = false;
    bool justSaved = false;
    bool saveFailed = false;

    // The editor's text and the server's differ, each trimmed of white space and line breaks.
    bool dirty() const;
    // A new server text (and the section's first show): taken into the editor unless the editor holds
    // an unsaved, non-empty edit of the previous one.
    void adopt(std::string_view server);
    void revert() { draft = serverText; }
    // Save: the editor's text as it is, and the section saving; nothing while not dirty or saving.
    std::optional<std::string> commit();
    void answered(bool saved);
    // The status line: "Saved", the failure, or nothing.
    std::optional<std::string> status() const;
};

class AccountFlow {
public:
    static std::shared_ptr<AccountFlow> make(SettingsActions& actions, std::string email,
                                             std::optional<UserProfile> profile, std::function<void()> changed);
    const AccountSection& section() const { return section_; }
    void profileChanged(const std::optional<UserProfile>& profile);
    void beginEdit();
    void cancelEdit();
    void editDraft(std::string_view text);
    void commit();

private:
    AccountFlow(SettingsActions& actions, std::function<void()> changed) : actions_(actions), changed_(std::move(changed)) {}
    SettingsActions& actions_;
    std::function<void()> changed_;
    AccountSection section_;
    WeakFactory<AccountFlow> weak_{this};
};

class MemoryFlow {
public:
    static std::shared_ptr<MemoryFlow> make(SettingsActions& actions, Clock& clock, WorkQueue& mainQueue,
                                            const std::optional<UserProfile>& profile, std::function<void()> changed);
    const MemorySection& section() const { return section_; }
    void profileChanged(const std::optional<UserProfile>& profile);
    void editDraft(std::string_view text);
    void revert();
    void commit();

private:
    MemoryFlow(SettingsActions& actions, Clock& clock, WorkQueue& mainQueue, std::function<void()> changed)
        : actions_(actions), clock_(clock), mainQueue_(mainQueue), changed_(std::move(changed)) {}
    SettingsActions& actions_;
    Clock& clock_;
    WorkQueue& mainQueue_;
    std::function<void()> changed_;
    MemorySection section_;
    std::vector<std::unique_ptr<Clock::Timer>> notes_; // the "Saved" notes' ends, cancelled with the flow
    WeakFactory<MemoryFlow> weak_{this};
};

} // namespace scrivet
