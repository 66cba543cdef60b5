// The "Add to Dictionary" term gate over any selection (invalid UTF-8 included).
//
// Invariants: it never throws; an accepted term is valid UTF-8, one line, at most 60 characters,
// 1,024 bytes and 4 words, without blanks or punctuation at its ends, cut from the text when the text
// was valid UTF-8, and accepted again as itself.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetMac/Services/ServiceTermGate.hpp"

#include <variant>

using namespace scrivet;

namespace {

bool isEdge(char32_t cp) { return Text::isWhiteSpace(cp) || Text::isPunctuation(cp); }

std::size_t words(std::string_view term) {
    std::size_t count = 0;
    bool inWord = false;
    for (const auto character : Text::graphemes(term)) {
        const bool blank = Text::isWhiteSpace(*Text::firstCodePoint(character));
        if (!blank && !inWord) ++count;
        inWord = !blank;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = Fuzz::bytesOf(data, size);
    const auto verdict = ServiceTermGate::validate(std::string(text));
    const auto* accepted = std::get_if<ServiceTermGate::Verdict::Accepted>(&verdict.value);
    if (!accepted) return 0;
    const std::string& term = accepted->term;
    Fuzz::check(!term.empty(), "an empty term was accepted");
    Fuzz::check(Text::isValidUTF8(term), "an accepted term is not valid UTF-8");
    for (const char32_t cp : Text::codePoints(term)) Fuzz::check(!Text::isNewline(cp), "an accepted term has a line break");
    Fuzz::check(Text::graphemeCount(term) <= ServiceTermGate::maxCharacters && term.size() <= ServiceTermGate::maxBytes,
                "an accepted term is too long");
    Fuzz::check(words(term) <= ServiceTermGate::maxWords, "an accepted term has too many words");
    Fuzz::check(!isEdge(*Text::firstCodePoint(term)) && !isEdge(*Text::lastCodePoint(term)),
                "an accepted term keeps a blank or punctuation at an end");
    if (Text::isValidUTF8(text)) Fuzz::check(Text::contains(text, term), "an accepted term is not cut from the text");
    Fuzz::check(ServiceTermGate::validate(term) == verdict, "an accepted term is not accepted as itself");
    return 0;
}
