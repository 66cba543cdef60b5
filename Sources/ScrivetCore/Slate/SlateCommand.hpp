#pragma once
// Spoken Slate commands: a cleaned transcript aimed at the Slate is either plain text or a short
// command ("new note about the offsite", "add to groceries: milk", "make this a checklist").
// SlateCommand recognises the command, SlateNoteMatch finds the note a spoken name refers to, and
// SlateCommandRouter turns both into what the store does with the take. Lengths and cuts count
// user-perceived characters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

struct SlateCommand {
    // Start a new note holding `body` (may be empty).
    struct NewNote {
        std::string body;
        bool operator==(const NewNote&) const = default;
    };
    // Add `body` to the note called `name` (both non-empty).
    struct AppendTo {
        std::string name;
        std::string body;
        bool operator==(const AppendTo&) const = default;
    };
    // Turn the target note into a checklist.
    struct MakeChecklist {
        bool operator==(const MakeChecklist&) const = default;
    };
    std::variant<NewNote, AppendTo, MakeChecklist> value;

    static SlateCommand newNote(std::string body) { return {NewNote{std::move(body)}}; }
    static SlateCommand appendTo(std::string name, std::string body) {
        return {AppendTo{std::move(name), std::move(body)}};
    }
    static SlateCommand makeChecklist() { return {MakeChecklist{}}; }
    bool operator==(const SlateCommand&) const = default;

    // The command spoken in `transcript`, or nothing when it is plain text.
    static std::optional<SlateCommand> parse(std::string_view transcript);
};

// What the store does with a Slate take.
struct SlateDictationAction {
    // Plain text: add it to the take's target note.
    struct AppendToTarget {
        std::string text;
        bool operator==(const AppendToTarget&) const = default;
    };
    // Create a new note holding the text.
    struct CreateNote {
        std::string text;
        bool operator==(const CreateNote&) const = default;
    };
    // Add the text to the note at `index` of the titles the caller passed.
    struct AppendToNote {
        std::int64_t index = 0;
        std::string text;
        bool operator==(const AppendToNote&) const = default;
    };
    // Turn the target note into a checklist.
    struct ChecklistOnTarget {
        bool operator==(const ChecklistOnTarget&) const = default;
    };
    std::variant<AppendToTarget, CreateNote, AppendToNote, ChecklistOnTarget> value;

    static SlateDictationAction appendToTarget(std::string text) { return {AppendToTarget{std::move(text)}}; }
    static SlateDictationAction createNote(std::string text) { return {CreateNote{std::move(text)}}; }
    static SlateDictationAction appendToNote(std::int64_t index, std::string text) {
        return {AppendToNote{index, std::move(text)}};
    }
    static SlateDictationAction checklistOnTarget() { return {ChecklistOnTarget{}}; }
    bool operator==(const SlateDictationAction&) const = default;
};

struct SlateNoteMatch {
    // The position of the title that `name` designates: an exact title (ignoring case and blanks)
    // anywhere wins, else the first title that contains the name or that the name contains.
    static std::optional<std::int64_t> bestMatch(std::string_view name, const std::vector<std::string>& titles);
};

struct SlateCommandRouter {
    // What to do with a Slate take, given the titles of all notes in the order the caller will look a
    // returned position up again.
    static SlateDictationAction route(std::string_view transcript, const std::vector<std::string>& titles);
};

} // namespace scrivet
