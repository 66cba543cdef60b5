/*
 * Recognises a command by comparing a lowercased copy of the transcript with fixed phrases, then
 * cuts the name and body from the transcript in its own case. SlateCommandRouter::route calls
 * parse, which tries checklist, append and new-note phrases in that order and returns the first
 * that fits. An append name then goes through bestMatch to find its note. Text that fits no
 * command is passed on unchanged for the target note.
 */
#include "ScrivetCore/Slate/SlateCommand.hpp"

#include "ScrivetCore/Slate/SlateText.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <array>

namespace scrivet {

namespace {

constexpr std::array checklistPhrases{
    std::string_view("make this a checklist"),    std::string_view("make this a check list"),
    std::string_view("turn this into a checklist"), std::string_view("convert this to a checklist"),
    std::string_view("make these a checklist"),   std::string_view("make this a to-do list"),
    std::string_view("make this a todo list"),    std::string_view("make this a to do list"),
};
// Phrases in these tables must be lowercase ASCII: they are compared with lowered text, and their
// size in bytes is also used as a count of characters.
constexpr std::array appendPrefixes{
    std::string_view("append this to"), std::string_view("add this to"), std::string_view("append to"),
    std::string_view("add to"),
};
// The order is a priority, whatever comes first in the text: "trips - summer: book hotel" splits
// at the colon, giving the name "trips - summer". The spaces around the dash keep a name such as
// "to-do" whole.
constexpr std::array nameSeparators{
    std::string_view(":"),        std::string_view(" - "),         std::string_view(" \u2014 "), std::string_view(","),
    std::string_view(" saying "), std::string_view(" that says "), std::string_view(" with "),
};
constexpr std::array newNotePhrases{
    std::string_view("start a new note"), std::string_view("create a new note"), std::string_view("make a new note"),
    std::string_view("add a new note"),   std::string_view("new slate note"),    std::string_view("start a note"),
    std::string_view("create a note"),    std::string_view("new note"),
};
// The space at the end keeps "for " from matching "forest".
constexpr std::array topicWords{
    std::string_view("about "),     std::string_view("titled "), std::string_view("called "),
    std::string_view("regarding "), std::string_view("for "),    std::string_view("on "),
};
constexpr std::array boundaryCharacters{
    std::string_view(":"), std::string_view("-"), std::string_view("\u2014"), std::string_view(","), std::string_view("."),
};

bool isBoundaryCharacter(std::string_view character) {
    for (const auto boundary : boundaryCharacters) {
        if (character == boundary) return true;
    }
    return false;
}

// The first user-perceived character of `s` (empty for an empty text).
std::string_view firstCharacter(std::string_view s) { return s.substr(0, Text::graphemeOffset(s, 1)); }

// `s` without its first `n` characters, trimmed of blanks.
std::string_view afterCharacters(std::string_view s, std::size_t n) {
    return SlateText::trimmedBlanks(s.substr(Text::graphemeOffset(s, n)));
}

// Whether `lowered` starts with the (ASCII) phrase as whole characters, followed by the end, a
// space or a boundary character.
bool startsWithPhrase(std::string_view lowered, std::string_view phrase) {
    if (!lowered.starts_with(phrase)) return false;
    if (Text::graphemeOffset(lowered, phrase.size()) != phrase.size()) return false; // a mark joins the last letter
    const auto next = firstCharacter(lowered.substr(phrase.size()));
    // Accepts "new note: milk" but not "new notes", where a letter follows the phrase.
    return next.empty() || next == " " || isBoundaryCharacter(next);
}

std::optional<SlateCommand> appendCommand(std::string_view trimmed, std::string_view prefix) {
    const auto rest = afterCharacters(trimmed, prefix.size());
    const std::string loweredRest = Text::lowercased(rest);
    for (const auto separator : nameSeparators) {
        // For "Groceries: milk" the colon is at 9, so the name is the first 9 characters and the
        // body starts after 10. Counting characters matters because lowercasing can change the
        // byte length of a letter.
        const auto at = loweredRest.find(separator);
        if (at == std::string::npos) continue;
        // Positions found in the lowered rest, counted in characters, cut the rest in its own case.
        const std::size_t nameChars = Text::graphemeCount(std::string_view(loweredRest).substr(0, at));
        const std::size_t bodyChars = Text::graphemeCount(std::string_view(loweredRest).substr(0, at + separator.size()));
        const auto name = SlateText::trimmedBlanks(rest.substr(0, Text::graphemeOffset(rest, nameChars)));
        const auto body = SlateText::trimmedBlanks(rest.substr(Text::graphemeOffset(rest, bodyChars)));
        // If either side is empty the next separator gets its turn: "groceries - milk:" has
        // nothing after the colon and is split at " - " instead.
        if (!name.empty() && !body.empty()) return SlateCommand::appendTo(std::string(name), std::string(body));
    }
    return std::nullopt;
}

// Removes at most one topic word and then one boundary character: "New note about the Offsite"
// leaves "the Offsite", and ": milk" leaves "milk". A bare phrase gives an empty body, which is
// still a valid command.
std::string newNoteBody(std::string_view trimmed, std::string_view phrase) {
    auto body = afterCharacters(trimmed, phrase.size());
    const std::string loweredBody = Text::lowercased(body);
    for (const auto topic : topicWords) {
        if (loweredBody.starts_with(topic)) {
            body = afterCharacters(body, topic.size());
            break;
        }
    }
    if (const auto first = firstCharacter(body); isBoundaryCharacter(first)) body = afterCharacters(body, 1);
    return std::string(body);
}

} // namespace

std::optional<SlateCommand> SlateCommand::parse(std::string_view transcript) {
    const auto trimmed = Text::trimmedView(transcript);
    if (trimmed.empty()) return std::nullopt;
    const std::string lowered = Text::lowercased(trimmed);

    std::string_view checklistText = lowered;
    // Speech is often transcribed with a final full stop, and the comparison below needs the whole
    // text to equal a phrase.
    if (checklistText.ends_with('.')) checklistText = SlateText::trimmedBlanks(checklistText.substr(0, checklistText.size() - 1));
    for (const auto phrase : checklistPhrases) {
        if (checklistText == phrase) return makeChecklist();
    }

    for (const auto prefix : appendPrefixes) {
        if (!startsWithPhrase(lowered, prefix)) continue;
        if (auto command = appendCommand(trimmed, prefix)) return command;
        // The prefixes exclude one another, so no other one could match. "add to the confusion"
        // has no separator, fits no new-note phrase either and ends as plain text.
        break;
    }

    for (const auto phrase : newNotePhrases) {
        if (startsWithPhrase(lowered, phrase)) return newNote(newNoteBody(trimmed, phrase));
    }
    return std::nullopt;
}

std::optional<std::int64_t> SlateNoteMatch::bestMatch(std::string_view name, const std::vector<std::string>& titles) {
    const std::string needle(SlateText::trimmedBlanks(Text::lowercased(name)));
    // An empty needle would be found in every title, and the first note would win.
    if (needle.empty() || titles.empty()) return std::nullopt;
    std::vector<std::string> normalised;
    normalised.reserve(titles.size());
    // Blank titles are kept so that positions here equal positions in titles.
    for (const auto& title : titles) normalised.emplace_back(SlateText::trimmedBlanks(Text::lowercased(title)));
    // Exact titles get a full pass of their own, so "Work" is found even when "Work trip" stands
    // before it.
    for (std::size_t i = 0; i < normalised.size(); ++i) {
        if (normalised[i] == needle) return static_cast<std::int64_t>(i);
    }
    for (std::size_t i = 0; i < normalised.size(); ++i) {
        const auto& title = normalised[i];
        // An empty title is contained in any name and would match wrongly.
        if (title.empty()) continue;
        // Works both ways: "groceries list" finds "Groceries", and "offsite" finds "Offsite plan".
        if (title.find(needle) != std::string::npos || needle.find(title) != std::string::npos) {
            return static_cast<std::int64_t>(i);
        }
    }
    return std::nullopt;
}

SlateDictationAction SlateCommandRouter::route(std::string_view transcript, const std::vector<std::string>& titles) {
    const auto command = SlateCommand::parse(transcript);
    if (!command) return SlateDictationAction::appendToTarget(std::string(transcript));
    if (const auto* note = std::get_if<SlateCommand::NewNote>(&command->value)) {
        return SlateDictationAction::createNote(note->body);
    }
    if (const auto* append = std::get_if<SlateCommand::AppendTo>(&command->value)) {
        if (const auto index = SlateNoteMatch::bestMatch(append->name, titles)) {
            return SlateDictationAction::appendToNote(*index, append->body);
        }
        // No title fits, so the body is kept in a new note and the spoken name is dropped.
        return SlateDictationAction::createNote(append->body);
    }
    // Only MakeChecklist is left here. A new alternative in SlateCommand needs its own branch
    // above, or it would be treated as a checklist.
    return SlateDictationAction::checklistOnTarget();
}

} // namespace scrivet
