#pragma once
// The Slate's line-based markdown: every line of a note is a heading, bullet, numbered item,
// checkbox, divider, paragraph or blank (SlateMarkdown), and a note can be turned into a checklist or
// have one checkbox ticked (SlateChecklist). Lines are split at line feeds, empty ones kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

struct SlateMarkdown {
    struct Block {
        struct Heading {
            int level = 1; // 1 to 3
            std::string text;
            bool operator==(const Heading&) const = default;
        };
        struct Bullet {
            std::string text;
            int indent = 0;
            bool operator==(const Bullet&) const = default;
        };
        struct Ordered {
            std::string number; // the numerals as written
            std::string text;
            int indent = 0;
            bool operator==(const Ordered&) const = default;
        };
        struct Checkbox {
            bool checked = false;
            std::string text;
            bool operator==(const Checkbox&) const = default;
        };
        struct Paragraph {
            std::string text;
            bool operator==(const Paragraph&) const = default;
        };
        struct Divider {
            bool operator==(const Divider&) const = default;
        };
        struct Blank {
            bool operator==(const Blank&) const = default;
        };
        std::variant<Heading, Bullet, Ordered, Checkbox, Paragraph, Divider, Blank> value;

        static Block heading(int level, std::string text) { return {Heading{level, std::move(text)}}; }
        static Block bullet(std::string text, int indent) { return {Bullet{std::move(text), indent}}; }
        static Block ordered(std::string number, std::string text, int indent) {
            return {Ordered{std::move(number), std::move(text), indent}};
        }
        static Block checkbox(bool checked, std::string text) { return {Checkbox{checked, std::move(text)}}; }
        static Block paragraph(std::string text) { return {Paragraph{std::move(text)}}; }
        static Block divider() { return {Divider{}}; }
        static Block blank() { return {Blank{}}; }
        bool operator==(const Block&) const = default;
    };

    // One block per line of `text`, in order.
    static std::vector<Block> parse(std::string_view text);
};

struct SlateChecklist {
    // `text` with the checkbox of line `line` (zero-based) ticked or unticked; unchanged when there
    // is no such line or it holds no checkbox.
    static std::string toggle(std::string_view text, std::int64_t line);
    // Every line with text becomes an unchecked item; checkboxes, headings and dividers stay as they
    // were, blank lines go.
    static std::string makeChecklist(std::string_view text);
};

} // namespace scrivet
