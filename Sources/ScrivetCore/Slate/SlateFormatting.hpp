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

struct SlateFormatting {
    enum class Block { bullet, numbered, checklist, heading };

    // Whether the line, after its leading spaces, carries the block's marker. A checkbox line also
    // counts as a bullet; headings take one to six "#".
    static bool hasMarker(std::string_view line, Block block);
    // The line's leading spaces and the rest without its marker (not trimmed).
    static std::pair<std::string, std::string> stripMarker(std::string_view line);
    // The lines with the format applied, or removed when every line with text already has it.
    static std::vector<std::string> applyToLines(const std::vector<std::string>& lines, Block block);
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

struct SlateCaret {
    // The UTF-16 length of the line's indent and marker, or 0 when it has none.
    static std::int64_t markerPrefixLength(std::string_view line);
    // Where the caret goes when proposed at `proposed` (UTF-16 offset into `text`): within the text,
    // and never inside a marker. Stepping left out of a marker lands at the end of the line above.
    static std::int64_t clamp(std::string_view text, std::int64_t proposed, std::optional<std::int64_t> previous);
};

} // namespace scrivet
