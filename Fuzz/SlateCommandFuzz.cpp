// Spoken Slate commands and the note editor's line rules, over any bytes (invalid UTF-8 included).
//
// Invariants: parsing never throws; an append has a non-empty name and body without blanks at their
// ends, and every command's payload is a piece of the transcript; routing plain text hands the
// transcript back unchanged and a matched note's position lies in the titles; the markdown has one
// block per line; making a checklist twice changes nothing more; the caret stays within the text.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Slate/SlateCommand.hpp"
#include "ScrivetCore/Slate/SlateFormatting.hpp"
#include "ScrivetCore/Slate/SlateMarkdown.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <string>
#include <vector>

using namespace scrivet;

namespace {

bool isPieceOf(std::string_view piece, std::string_view text) { return text.find(piece) != std::string_view::npos; }

bool hasBlankEnd(std::string_view s) {
    return !s.empty() && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t');
}

void checkCommand(std::string_view text, const std::vector<std::string>& titles) {
    const auto command = Fuzz::mustSucceed("parse threw", [&] { return SlateCommand::parse(text); });
    const auto action = Fuzz::mustSucceed("route threw", [&] { return SlateCommandRouter::route(text, titles); });
    if (!command) {
        Fuzz::check(action == SlateDictationAction::appendToTarget(std::string(text)), "plain text is not handed back");
        return;
    }
    if (const auto* append = std::get_if<SlateCommand::AppendTo>(&command->value)) {
        Fuzz::check(!append->name.empty() && !append->body.empty(), "an append without name or body");
        Fuzz::check(!hasBlankEnd(append->name) && !hasBlankEnd(append->body), "an untrimmed append");
        Fuzz::check(isPieceOf(append->body, text), "the body is no piece of the transcript", append->body);
        if (const auto* note = std::get_if<SlateDictationAction::AppendToNote>(&action.value)) {
            Fuzz::check(note->index >= 0 && static_cast<std::size_t>(note->index) < titles.size(), "a position past the titles");
            Fuzz::check(note->text == append->body, "the routed text is not the body");
        } else {
            Fuzz::check(action == SlateDictationAction::createNote(append->body), "an unmatched append creates no note");
        }
    } else if (const auto* note = std::get_if<SlateCommand::NewNote>(&command->value)) {
        Fuzz::check(isPieceOf(note->body, text), "the new note's body is no piece of the transcript", note->body);
        Fuzz::check(action == SlateDictationAction::createNote(note->body), "a new note routes elsewhere");
    } else {
        Fuzz::check(action == SlateDictationAction::checklistOnTarget(), "a checklist routes elsewhere");
    }
}

void checkLines(std::string_view text) {
    const auto blocks = SlateMarkdown::parse(text);
    Fuzz::check(blocks.size() == static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
                "not one block per line");
    const auto checklist = SlateChecklist::makeChecklist(text);
    Fuzz::check(SlateChecklist::makeChecklist(checklist) == checklist, "a checklist changes when made again", checklist);
    for (std::int64_t line = 0; line < static_cast<std::int64_t>(blocks.size()) && line < 8; ++line) {
        const auto toggled = SlateChecklist::toggle(text, line);
        const bool isBox = std::holds_alternative<SlateMarkdown::Block::Checkbox>(blocks[static_cast<std::size_t>(line)].value);
        if (!isBox) continue;
        Fuzz::check(toggled.size() == text.size(), "a toggle changed the text's length");
    }
    std::int64_t length = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto start = i;
        length += Text::decodeAt(text, i) >= 0x10000 ? 2 : 1;
        Fuzz::check(i > start, "the walk did not advance");
    }
    for (std::int64_t proposed = -1; proposed <= length + 1 && proposed < 64; ++proposed) {
        const auto caret = SlateCaret::clamp(text, proposed, proposed + 1);
        Fuzz::check(caret >= 0 && caret <= length, "the caret left the text");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = Fuzz::bytesOf(data, size);
    // The titles are the input's lines, so a spoken name can meet one.
    std::vector<std::string> titles;
    for (std::size_t start = 0; start <= text.size() && titles.size() < 16;) {
        const auto lf = std::min(text.find('\n', start), text.size());
        titles.emplace_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    checkCommand(text, titles);
    checkLines(text);
    return 0;
}
