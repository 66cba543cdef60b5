#pragma once
// Whether a selection handed to "Add to Dictionary" is a term (a word or a short phrase), and the
// term cleaned of the blanks and punctuation at its edges. Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace scrivet {

struct ServiceTermGate {
    struct Verdict {
        // The selection is a term: `term` is what goes into the dictionary.
        struct Accepted {
            std::string term;
            bool operator==(const Accepted&) const = default;
        };
        // Nothing usable was selected.
        struct Empty {
            bool operator==(const Empty&) const = default;
        };
        // The selection is not a word or a short phrase.
        struct TooLong {
            bool operator==(const TooLong&) const = default;
        };
        std::variant<Accepted, Empty, TooLong> value;

        static Verdict accepted(std::string term) { return {Accepted{std::move(term)}}; }
        static Verdict empty() { return {Empty{}}; }
        static Verdict tooLong() { return {TooLong{}}; }
        bool operator==(const Verdict&) const = default;
    };

    // The longest term in user-perceived characters, and in words.
    static constexpr std::size_t maxCharacters = 60;
    static constexpr std::size_t maxWords = 4;
    // And in UTF-8 bytes: one character may stack any number of combining marks, and a term goes into
    // the dictionary file, the account and every recognition request.
    static constexpr std::size_t maxBytes = 1024;

    // No text, or only blanks: empty. A text of several lines (any newline character left after the
    // outer blanks go): tooLong. Then blanks and punctuation (Unicode P*) leave both ends; nothing
    // left is empty; at most 60 characters (and 1,024 bytes) in at most 4 words (runs between
    // White_Space characters) is accepted; anything longer is tooLong. Bytes that are not UTF-8 read as U+FFFD. The cost
    // follows the length of the text, whatever its content.
    static Verdict validate(const std::optional<std::string>& text);
};

} // namespace scrivet
