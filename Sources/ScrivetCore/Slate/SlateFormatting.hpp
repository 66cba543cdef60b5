#pragma once
// The Slate editor's list rules: toolbar formats applied to or removed from a range of lines
// (SlateFormatting), Return continuing or ending a list (SlateListContinuation), and a caret that
// never rests inside a line's marker (SlateCaret). Caret positions and marker lengths are offsets in
// UTF-16 code units, as the editor's text system counts them.

#include "ScrivetCore/Support/RawValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace scrivet {

// A run of UTF-16 code units.
struct Utf16Range {
    std::int64_t location = 0;
    std::int64_t length = 0;
    std::int64_t end() const { return location + length; }
    bool operator==(const Utf16Range&) const = default;
};

struct SlateFormatting {
    enum class Block { bullet, numbered, checklist, heading };

    // Whether the line, after its leading spaces, carries the block's marker. A checkbox line also
    // counts as a bullet; headings take one to six "#".
    static bool hasMarker(std::string_view line, Block block);
    // The line's leading spaces and the rest without its marker (not trimmed).
    static std::pair<std::string, std::string> stripMarker(std::string_view line);
    // The lines with the format applied, or removed when every line with text already has it.
    static std::vector<std::string> applyToLines(const std::vector<std::string>& lines, Block block);

    // A toolbar command's change of the text: `replaced` (in the old text) becomes `replacement`, then
    // the caret goes to `caret`, the end of the last formatted line.
    struct Edit {
        Utf16Range replaced;
        std::string replacement;
        std::int64_t caret = 0;
        bool operator==(const Edit&) const = default;
    };
    // The format applied to (or removed from) the lines the selection touches; none when nothing
    // would change.
    static std::optional<Edit> applyToSelection(std::string_view text, Utf16Range selection, Block block);
};

std::string_view toRaw(SlateFormatting::Block block);
template <> std::optional<SlateFormatting::Block> fromRaw<SlateFormatting::Block>(std::string_view raw);

struct SlateListContinuation {
    struct Action {
        // Start the new line with this marker.
        struct Insert {
            std::string marker;
            bool operator==(const Insert&) const = default;
        };
        // An ordinary line break.
        struct None {
            bool operator==(const None&) const = default;
        };
        // The item is empty: the list ends and the current line's marker goes.
        struct ClearMarker {
            bool operator==(const ClearMarker&) const = default;
        };
        std::variant<Insert, None, ClearMarker> value;

        static Action insert(std::string marker) { return {Insert{std::move(marker)}}; }
        static Action none() { return {None{}}; }
        static Action clearMarker() { return {ClearMarker{}}; }
        bool operator==(const Action&) const = default;
    };

    // What Return does in `currentLine`, the whole line holding the caret.
    static Action onEnter(std::string_view currentLine);
};

// Lines of the editor's text, addressed in UTF-16 offsets. Lines are split at line feeds.
struct SlateLines {
    // The number of line feeds among the first min(position, length) units.
    static std::int64_t lineNumber(std::string_view text, std::int64_t position);
    // Where line `line` starts, and where it ends (before its line feed), in the text the lines make
    // joined with line feeds. A line past the last gives the offset just past the joined text's end.
    static std::int64_t startOfLine(const std::vector<std::string_view>& lines, std::int64_t line);
    static std::int64_t endOfLine(const std::vector<std::string_view>& lines, std::int64_t line);

    struct LineSpan {
        std::int64_t first = 0;
        std::int64_t last = 0;
        bool operator==(const LineSpan&) const = default;
    };
    // The first and last line the selection touches. A caret touches only its own line, the empty
    // line after a trailing line feed included.
    static LineSpan affectedLineRange(std::string_view text, Utf16Range selection);

    // A checkbox marker ("- [ ] ", "- [x] ", "- [X] ") with its indentation, on the line holding
    // `position`; none when the line has no such marker.
    struct CheckboxHit {
        std::int64_t line = 0;
        std::optional<Utf16Range> marker;
        bool operator==(const CheckboxHit&) const = default;
    };
    static CheckboxHit checkboxMarkerRange(std::string_view text, std::int64_t position);

    // The list marker of a line after its indentation ("- [ ] ", "- ", "* ", "12. "), relative to
    // the line's start; none when the line is no list item.
    static std::optional<Utf16Range> leadingMarkerRange(std::string_view line);
    // The whole line holding `position`: from just after the line feed before it to the line feed at
    // or after it (or the text's end).
    static Utf16Range lineAt(std::string_view text, std::int64_t position);
};

struct SlateCaret {
    // The UTF-16 length of the line's indent and marker, or 0 when it has none.
    static std::int64_t markerPrefixLength(std::string_view line);
    // Where the caret goes when proposed at `proposed` (UTF-16 offset into `text`): within the text,
    // and never inside a marker. Stepping left out of a marker lands at the end of the line above.
    static std::int64_t clamp(std::string_view text, std::int64_t proposed, std::optional<std::int64_t> previous);
};

} // namespace scrivet
