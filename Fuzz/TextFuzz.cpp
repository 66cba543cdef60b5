// Text's user-perceived characters and canonical equivalence, over any bytes (invalid UTF-8 included).
//
// Invariants: the characters cover the text exactly, in order, none empty, and every way of counting
// or cutting them agrees (count, offsets, prefix, suffix walked from the end, slices, and the word
// splitter's own walk); NFC is stable (NFC of NFC is itself), canonically equal to the text, hashes
// alike, and NFD of it composes back to it; valid UTF-8 survives decoding into code points and back;
// trimming and case folding are stable.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/GraphemeWalk.hpp"

#include <vector>

using namespace scrivet;

namespace {

void checkCharacters(std::string_view text) {
    const auto characters = Text::graphemes(text);
    std::size_t at = 0;
    for (const auto character : characters) {
        Fuzz::check(!character.empty(), "an empty character");
        Fuzz::check(character.data() == text.data() + at, "the characters leave a gap or overlap");
        at += character.size();
    }
    Fuzz::check(at == text.size(), "the characters do not cover the text");
    Fuzz::check(Text::graphemeCount(text) == characters.size(), "graphemeCount disagrees with graphemes");

    std::size_t walked = 0;
    GraphemeWalk::forEach(text, [&](std::string_view character, char32_t first) {
        Fuzz::check(walked < characters.size() && character.data() == characters[walked].data() &&
                        character.size() == characters[walked].size(),
                    "the word splitter's walk cuts other characters than graphemes");
        Fuzz::check(first == Text::firstCodePoint(character), "the walk names another first code point");
        ++walked;
    });
    Fuzz::check(walked == characters.size(), "the word splitter's walk gives another number of characters");

    // Offsets, prefixes, suffixes (walked from the end) and slices at the first few cuts, the middle
    // and the last few.
    const std::size_t count = characters.size();
    std::vector<std::size_t> offsets{0};
    for (const auto character : characters) offsets.push_back(offsets.back() + character.size());
    for (std::size_t n = 0; n <= count + 1; ++n) {
        if (n > 3 && n + 3 < count && n != count / 2) continue;
        Fuzz::check(Text::graphemeOffset(text, n) == (n <= count ? offsets[n] : text.size()), "graphemeOffset is off");
        if (n <= count) {
            const auto prefix = Text::graphemePrefix(text, n);
            const auto suffix = Text::graphemeSuffix(text, count - n);
            Fuzz::check(prefix.size() == offsets[n], "graphemePrefix is off");
            Fuzz::check(prefix + suffix == text, "prefix and suffix (walked from the end) do not make the text");
        }
        if (n < count) Fuzz::check(Text::graphemeSlice(text, n, 1) == characters[n], "graphemeSlice is off");
    }
    Fuzz::check(Text::graphemeSuffix(text, count + 1) == text, "a suffix longer than the text is not the text");
}

void checkNormalization(std::string_view text) {
    const auto composed = Text::nfc(text);
    Fuzz::check(Text::nfc(composed) == composed, "NFC of NFC differs");
    Fuzz::check(Text::isValidUTF8(composed), "NFC gave invalid UTF-8");
    Fuzz::check(Text::canonicalEquals(text, composed) && Text::canonicalEquals(composed, text), "a text and its NFC are not canonically equal");
    Fuzz::check(Text::canonicalHash(text) == Text::canonicalHash(composed), "a text and its NFC hash apart");
    const auto decomposed = Text::nfd(text);
    Fuzz::check(Text::nfc(decomposed) == composed, "NFC of NFD differs from NFC");
    Fuzz::check(Text::canonicalEquals(decomposed, text), "a text and its NFD are not canonically equal");
    Fuzz::check(Text::canonicalHash(decomposed) == Text::canonicalHash(text), "a text and its NFD hash apart");
    if (Text::isValidUTF8(text)) {
        Fuzz::check(Text::scalarCount(composed) <= Text::scalarCount(decomposed), "NFC has more scalars than NFD");
    }
}

void checkCodePoints(std::string_view text) {
    const auto scalars = Text::codePoints(text);
    Fuzz::check(scalars.size() == Text::scalarCount(text), "scalarCount disagrees with codePoints");
    const auto encoded = Text::fromCodePoints(scalars);
    Fuzz::check(Text::isValidUTF8(encoded), "code points encode as invalid UTF-8");
    if (Text::isValidUTF8(text)) Fuzz::check(encoded == text, "valid UTF-8 does not survive decoding and encoding");
    Fuzz::check(Text::firstCodePoint(text) == (scalars.empty() ? std::nullopt : std::optional(scalars.front())),
                "firstCodePoint is off");
    if (Text::isValidUTF8(text))
        Fuzz::check(Text::lastCodePoint(text) == (scalars.empty() ? std::nullopt : std::optional(scalars.back())),
                    "lastCodePoint is off");
}

void checkTrimmingAndCase(std::string_view text) {
    const auto trimmed = Text::trimmedView(text);
    Fuzz::check(trimmed.empty() || (trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size()),
                "trimming leaves the text");
    Fuzz::check(Text::trimmed(trimmed) == trimmed, "trimming is not stable");
    Fuzz::check(Text::isBlank(text) == trimmed.empty(), "isBlank disagrees with trimming");
    const auto folded = Text::caseFolded(text);
    Fuzz::check(Text::caseFolded(folded) == folded, "case folding is not stable");
    Fuzz::check(Text::equalsIgnoringCase(text, text), "a text differs from itself ignoring case");
    Text::lowercased(text);
    Text::uppercased(text);
    Text::capitalizedFirst(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = Fuzz::bytesOf(data, size);
    checkCharacters(text);
    checkNormalization(text);
    checkCodePoints(text);
    checkTrimmingAndCase(text);
    return 0;
}
