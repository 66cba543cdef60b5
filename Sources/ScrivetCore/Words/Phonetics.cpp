#include "ScrivetCore/Words/Phonetics.hpp"

#include "ScrivetCore/Words/BitParallelDistance.hpp"
#include "ScrivetCore/Words/GraphemeWalk.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace scrivet::Phonetics {

namespace {

// --- Double Metaphone -------------------------------------------------------------------------------

// Blanks kept on either side of a word's letters: the rules read up to four letters before and five
// past the one they code, and a blank there equals no letter of any rule.
constexpr std::size_t blanks = 8;

// The byte upper-cased at `out`, kept (`out` moved on) when it is a letter: clearing bit 5
// upper-cases a–z and keeps A–Z, and leaves every other byte outside A–Z.
inline void putLetter(char*& out, char c) {
    const auto upper = static_cast<unsigned char>(static_cast<unsigned char>(c) & ~0x20u);
    *out = static_cast<char>(upper);
    out += static_cast<unsigned>(upper - 'A') < 26u ? 1 : 0;
}

// The letters A–Z of a word, upper-cased, between `blanks` blanks on either side; most words fit in place.
class Letters {
public:
    // Room for the letters of a text of `bytes` bytes after the leading blanks: where the first goes.
    char* start(std::size_t bytes) {
        const std::size_t size = bytes + 2 * blanks;
        if (size <= local_.size()) {
            data_ = local_.data();
        } else {
            heap_ = std::make_unique_for_overwrite<char[]>(size);
            data_ = heap_.get();
        }
        std::memset(data_, ' ', blanks);
        return data_ + blanks;
    }
    // The letters end before `end`: the trailing blanks go there.
    void finish(char* end) {
        std::memset(end, ' ', blanks);
        length_ = static_cast<int>(end - first());
    }
    const char* first() const { return data_ + blanks; }
    int length() const { return length_; }

private:
    std::array<char, 96> local_;
    std::unique_ptr<char[]> heap_;
    char* data_ = nullptr;
    int length_ = 0;
};

// The letters of an ASCII word; false (and `letters` unfinished) at the first byte beyond ASCII.
// Eight bytes are read at once: their letters up to the first other byte are upper-cased and
// written in one go, and that byte is dropped.
bool asciiLetters(std::string_view word, Letters& letters) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high = 0x80 * ones;
    constexpr bool little = std::endian::native == std::endian::little;
    char* out = letters.start(word.size());
    // Writes the bytes of `bytes` (ASCII) from the first, upper-cased, and moves `out` past those
    // up to the first that is no letter; how many bytes that is.
    const auto leadingLetters = [&out](std::uint64_t bytes) {
        const std::uint64_t upper = bytes & ~(0x20 * ones);
        // Below 0x60 after clearing bit 5, so no sum carries into the next byte: bit 7 of a byte
        // is set from 'A' on in the first sum, from past 'Z' on in the second.
        const std::uint64_t fromA = upper + (0x80 - 'A') * ones;
        const std::uint64_t pastZ = upper + (0x80 - 'Z' - 1) * ones;
        const std::uint64_t others = ~(fromA & ~pastZ) & high;
        std::memcpy(out, &upper, sizeof upper); // the buffer has room for eight past any letter
        const int run = (little ? std::countr_zero(others) : std::countl_zero(others)) / 8;
        out += run;
        return run;
    };
    const char* in = word.data();
    const char* const end = in + word.size();
    while (end - in >= 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, in, sizeof bytes);
        if ((bytes & high) != 0) return false;
        const int run = leadingLetters(bytes);
        in += run == 8 ? 8 : run + 1;
    }
    if (in != end && word.size() >= 8) {
        // The last eight bytes, those already read shifted out: zeros come in, and they are no letters.
        auto rest = static_cast<int>(end - in);
        std::uint64_t bytes;
        std::memcpy(&bytes, end - 8, sizeof bytes);
        const auto shift = [&bytes](int count) {
            if (count >= 8) bytes = 0;
            else bytes = little ? bytes >> (8 * count) : bytes << (8 * count);
        };
        shift(8 - rest);
        if ((bytes & high) != 0) return false;
        while (rest > 0) {
            const int read = std::min(leadingLetters(bytes) + 1, rest);
            shift(read);
            rest -= read;
        }
        in = end;
    }
    for (; in != end; ++in) {
        if (static_cast<unsigned char>(*in) >= 0x80) return false;
        putLetter(out, *in);
    }
    letters.finish(out);
    return true;
}

// The letters A–Z that each character from U+0080 to U+024F gives upper-cased by ICU, found once
// from ICU: upper-casing (in the root locale) maps each character alone, whatever is around it.
class LatinLetters {
public:
    static constexpr char32_t end = 0x250;

    LatinLetters() {
        for (char32_t cp = 0x80; cp < end; ++cp) {
            std::string character;
            Text::appendCodePoint(character, cp);
            std::string kept;
            for (const char c : Text::uppercased(character)) {
                const auto upper = static_cast<unsigned char>(static_cast<unsigned char>(c) & ~0x20u);
                if (upper >= 'A' && upper <= 'Z') kept += static_cast<char>(upper);
            }
            auto& entry = entries_[cp - 0x80];
            // (More letters than the character's two bytes have room for: left to ICU.)
            if (kept.size() > maxLetters) {
                entry.count = unknown;
                continue;
            }
            entry.count = static_cast<std::uint8_t>(kept.size());
            std::copy(kept.begin(), kept.end(), entry.letters.begin());
        }
    }
    // Writes the letters of `cp` (below `end`) at `out`, moving it on; false when left to ICU.
    bool put(char*& out, char32_t cp) const {
        const auto& entry = entries_[cp - 0x80];
        if (entry.count == unknown) return false;
        std::memcpy(out, entry.letters.data(), entry.letters.size());
        out += entry.count;
        return true;
    }

private:
    static constexpr std::size_t maxLetters = 2;
    static constexpr std::uint8_t unknown = 0xFF;
    struct Entry {
        std::array<char, maxLetters> letters{};
        std::uint8_t count = 0;
    };
    std::array<Entry, end - 0x80> entries_{};
};

// The letters of a word of ASCII and characters up to U+024F (two bytes each, each giving at most
// two letters), without ICU; false (`letters` unfinished) for any other word, and for bytes that
// are not UTF-8.
bool latinLetters(std::string_view word, Letters& letters) {
    static const LatinLetters table;
    char* out = letters.start(word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto lead = static_cast<unsigned char>(word[i]);
        if (lead < 0x80) {
            putLetter(out, word[i]);
            continue;
        }
        // U+0080 to U+024F: lead bytes C2 to C9, then a continuation byte.
        if (lead < 0xC2 || lead > 0xC9 || i + 1 == word.size()) return false;
        const auto trail = static_cast<unsigned char>(word[i + 1]);
        if ((trail & 0xC0) != 0x80) return false;
        const auto cp = static_cast<char32_t>((lead & 0x1F) << 6 | (trail & 0x3F));
        if (cp >= LatinLetters::end || !table.put(out, cp)) return false;
        ++i;
    }
    letters.finish(out);
    return true;
}

// Upper-cased (by ICU beyond ASCII: ß as SS), with every code point outside A–Z deleted.
void codableLetters(std::string_view word, Letters& letters) {
    if (asciiLetters(word, letters) || latinLetters(word, letters)) return;
    const std::string upper = Text::uppercased(word);
    char* out = letters.start(upper.size());
    for (const char c : upper) putLetter(out, c);
    letters.finish(out);
}

// A set of letters (and maybe the blank), one bit for each character from the blank to 'Z'.
consteval std::uint64_t setOf(std::string_view characters) {
    std::uint64_t set = 0;
    for (const char c : characters) set |= std::uint64_t{1} << (c - ' ');
    return set;
}
// Whether `c`, a blank or a letter A–Z, is in `set`: the coder's blanks past either end of the word
// match a blank in the set. (The mask keeps the shift defined for any other byte.)
inline bool in(char c, std::uint64_t set) {
    const unsigned bit = (static_cast<unsigned>(static_cast<unsigned char>(c)) - ' ') & 63u;
    return ((set >> bit) & 1) != 0;
}

// The published coder, letter for letter, with keys of up to 8 characters. The word holds only the
// letters A–Z, so the rules that test for a blank inside a pattern ("VAN ", "SAN ", " C", "IER ")
// can never match and are left out, as are the rules for Ç and Ñ.
class DoubleMetaphoneCoder {
public:
    // `letters` has `blanks` blanks before and after its `length` letters.
    DoubleMetaphoneCoder(const char* letters, int length) : word_(letters), length_(length), last_(length - 1) {}

    Keys encode() {
        int current = 0;
        if (isAny(0, "GN", "KN", "PN", "WR", "PS")) current = 1;
        if (at(0) == 'X') {
            add("S"); // initial X sounds like Z
            current = 1;
        }
        while (current < length_ && (primary_.size() < maxKeyLength || alternate_.size() < maxKeyLength)) {
            current = step(current);
        }
        return {primary_.text(), alternate_.text()};
    }

private:
    // A W or K, or CZ (WITZ has its W), looked for when a rule first asks: most words never do.
    bool slavoGermanic() {
        if (slavoGermanic_ < 0) {
            slavoGermanic_ = 0;
            for (int i = 0; i < length_; ++i) {
                const char c = word_[i];
                if (c == 'W' || c == 'K' || (c == 'C' && word_[i + 1] == 'Z')) {
                    slavoGermanic_ = 1;
                    break;
                }
            }
        }
        return slavoGermanic_ != 0;
    }

    // A letter outside the word reads as a blank.
    char at(int i) const { return word_[i]; }

    bool isVowel(int i) const { return in(at(i), setOf("AEIOUY")); }

    // Whether the letters from `start` spell `text`; letters past either end never match.
    template <std::size_t N>
    bool is(int start, const char (&text)[N]) const {
        static_assert(N >= 3, "a single letter is tested with at() or in()");
        return std::memcmp(word_ + start, text, N - 1) == 0;
    }
    template <std::size_t N, class... More>
    bool isAny(int start, const char (&text)[N], const More&... more) const {
        return is(start, text) || (is(start, more) || ...);
    }

    template <std::size_t N>
    void add(const char (&both)[N]) {
        primary_.append<N - 1>(both);
        alternate_.append<N - 1>(both);
    }
    template <std::size_t N, std::size_t M>
    void add(const char (&main)[N], const char (&alternate)[M]) {
        primary_.append<N - 1>(main);
        alternate_.append<M - 1>(alternate);
    }

    int next(int current, char doubled) const { return at(current + 1) == doubled ? current + 2 : current + 1; }

    // Codes the letter at `current` and returns the position of the next letter to code.
    int step(int current) {
        switch (at(current)) {
        case 'A': case 'E': case 'I': case 'O': case 'U': case 'Y':
            if (current == 0) add("A"); // every initial vowel codes A
            // Later vowels code nothing: a run of them is passed at once.
            do ++current;
            while (isVowel(current));
            return current;
        case 'B':
            add("P");
            return next(current, 'B');
        case 'C': return letterC(current);
        case 'D':
            if (is(current, "DG")) {
                if (in(at(current + 2), setOf("IEY"))) {
                    add("J"); // edge
                    return current + 3;
                }
                add("TK"); // edgar
                return current + 2;
            }
            add("T");
            return isAny(current, "DT", "DD") ? current + 2 : current + 1;
        case 'F':
            add("F");
            return next(current, 'F');
        case 'G': return letterG(current);
        case 'H':
            // Kept only when first or between two vowels.
            if ((current == 0 || isVowel(current - 1)) && isVowel(current + 1)) {
                add("H");
                return current + 2;
            }
            return current + 1;
        case 'J': return letterJ(current);
        case 'K':
            add("K");
            return next(current, 'K');
        case 'L':
            if (at(current + 1) == 'L') {
                // Spanish -LL-: cabrillo, gallegos.
                if ((current == length_ - 3 && isAny(current - 1, "ILLO", "ILLA", "ALLE")) ||
                    ((isAny(last_ - 1, "AS", "OS") || in(at(last_), setOf("AO"))) && is(current - 1, "ALLE"))) {
                    add("L", "");
                    return current + 2;
                }
                add("L");
                return current + 2;
            }
            add("L");
            return current + 1;
        case 'M':
            add("M");
            if ((is(current - 1, "UMB") && (current + 1 == last_ || is(current + 2, "ER"))) || at(current + 1) == 'M') {
                return current + 2; // dumb, thumb
            }
            return current + 1;
        case 'N':
            add("N");
            return next(current, 'N');
        case 'P':
            if (at(current + 1) == 'H') {
                add("F");
                return current + 2;
            }
            add("P");
            return in(at(current + 1), setOf("PB")) ? current + 2 : current + 1; // campbell, raspberry
        case 'Q':
            add("K");
            return next(current, 'Q');
        case 'R':
            // French final -IER (rogier), but not hochmeier.
            if (current == last_ && !slavoGermanic() && is(current - 2, "IE") && !isAny(current - 4, "ME", "MA")) {
                add("", "R");
            } else {
                add("R");
            }
            return next(current, 'R');
        case 'S': return letterS(current);
        case 'T': return letterT(current);
        case 'V':
            add("F");
            return next(current, 'V');
        case 'W': return letterW(current);
        case 'X':
            // French final -X: breaux.
            if (!(current == last_ && (isAny(current - 3, "IAU", "EAU") || isAny(current - 2, "AU", "OU")))) {
                add("KS");
            }
            return in(at(current + 1), setOf("CX")) ? current + 2 : current + 1;
        case 'Z':
            if (at(current + 1) == 'H') {
                add("J"); // pinyin: zhao
                return current + 2;
            }
            if (isAny(current + 1, "ZO", "ZI", "ZA") || (slavoGermanic() && current > 0 && at(current - 1) != 'T')) {
                add("S", "TS");
            } else {
                add("S");
            }
            return next(current, 'Z');
        default: return current + 1;
        }
    }

    int letterC(int current) {
        // Germanic -ACH-, but not -ACHI-/-ACHE- (bacher and macher excepted).
        if (current > 1 && !isVowel(current - 2) && is(current - 1, "ACH") && at(current + 2) != 'I' &&
            (at(current + 2) != 'E' || isAny(current - 2, "BACHER", "MACHER"))) {
            add("K");
            return current + 2;
        }
        if (current == 0 && is(current, "CAESAR")) {
            add("S");
            return current + 2;
        }
        if (is(current, "CHIA")) { // chianti
            add("K");
            return current + 2;
        }
        if (is(current, "CH")) {
            if (current > 0 && is(current, "CHAE")) { // michael
                add("K", "X");
                return current + 2;
            }
            // Greek roots: chemistry, chorus.
            if (current == 0 &&
                (isAny(current + 1, "HARAC", "HARIS") || isAny(current + 1, "HOR", "HYM", "HIA", "HEM")) &&
                !is(0, "CHORE")) {
                add("K");
                return current + 2;
            }
            // Germanic, Greek or otherwise a KH sound: architect (not arch), orchestra, orchid,
            // wachtler, wechsler (not tichner).
            if (is(0, "SCH") || isAny(current - 2, "ORCHES", "ARCHIT", "ORCHID") || in(at(current + 2), setOf("TS")) ||
                ((in(at(current - 1), setOf("AOUE")) || current == 0) && in(at(current + 2), setOf("LRNMBHFVW ")))) {
                add("K");
            } else if (current > 0 && is(0, "MC")) {
                add("K"); // McHugh
            } else {
                add("X");
            }
            return current + 2;
        }
        if (is(current, "CZ") && !is(current - 2, "WICZ")) { // czerny
            add("S", "X");
            return current + 2;
        }
        if (is(current + 1, "CIA")) { // focaccia
            add("X");
            return current + 3;
        }
        // Double C, but not McClellan.
        if (is(current, "CC") && !(current == 1 && at(0) == 'M')) {
            // bellocchio, but not bacchus
            if (in(at(current + 2), setOf("IEH")) && !is(current + 2, "HU")) {
                if ((current == 1 && at(current - 1) == 'A') || isAny(current - 1, "UCCEE", "UCCES")) {
                    add("KS"); // accident, accede, succeed
                } else {
                    add("X"); // bacci, bertucci
                }
                return current + 3;
            }
            add("K"); // Pierce's rule
            return current + 2;
        }
        if (isAny(current, "CK", "CG", "CQ")) {
            add("K");
            return current + 2;
        }
        if (isAny(current, "CI", "CE", "CY")) {
            if (isAny(current, "CIO", "CIE", "CIA")) {
                add("S", "X"); // Italian against English
            } else {
                add("S");
            }
            return current + 2;
        }
        add("K");
        if (in(at(current + 1), setOf("CKQ")) && !isAny(current + 1, "CE", "CI")) return current + 2;
        return current + 1;
    }

    int letterG(int current) {
        if (at(current + 1) == 'H') {
            if (current > 0 && !isVowel(current - 1)) {
                add("K");
                return current + 2;
            }
            if (current == 0) { // ghislane, ghiradelli
                if (at(current + 2) == 'I') add("J");
                else add("K");
                return current + 2;
            }
            // Parker's rule: hugh, bough, broughton.
            if ((current > 1 && in(at(current - 2), setOf("BHD"))) || (current > 2 && in(at(current - 3), setOf("BHD"))) ||
                (current > 3 && in(at(current - 4), setOf("BH")))) {
                return current + 2;
            }
            // laugh, McLaughlin, cough, gough, rough, tough
            if (current > 2 && at(current - 1) == 'U' && in(at(current - 3), setOf("CGLRT"))) {
                add("F");
            } else if (current > 0 && at(current - 1) != 'I') {
                add("K");
            }
            return current + 2;
        }
        if (at(current + 1) == 'N') {
            if (current == 1 && isVowel(0) && !slavoGermanic()) {
                add("KN", "N");
            } else if (!is(current + 2, "EY") && at(current + 1) != 'Y' && !slavoGermanic()) {
                add("N", "KN"); // not cagney
            } else {
                add("KN");
            }
            return current + 2;
        }
        if (is(current + 1, "LI") && !slavoGermanic()) { // tagliaro
            add("KL", "L");
            return current + 2;
        }
        // -GES-, -GEP-, -GEL-, -GIE- at the beginning.
        if (current == 0 && (at(current + 1) == 'Y' ||
                             isAny(current + 1, "ES", "EP", "EB", "EL", "EY", "IB", "IL", "IN", "IE", "EI", "ER"))) {
            add("K", "J");
            return current + 2;
        }
        // -GER-, -GY-
        if ((is(current + 1, "ER") || at(current + 1) == 'Y') && !isAny(0, "DANGER", "RANGER", "MANGER") &&
            !in(at(current - 1), setOf("EI")) && !isAny(current - 1, "RGY", "OGY")) {
            add("K", "J");
            return current + 2;
        }
        // Italian: biaggi. A French ending -IER is coded like any soft G.
        if (in(at(current + 1), setOf("EIY")) || isAny(current - 1, "AGGI", "OGGI")) {
            if (is(0, "SCH") || is(current + 1, "ET")) {
                add("K"); // obviously Germanic
            } else {
                add("J", "K");
            }
            return current + 2;
        }
        add("K");
        return next(current, 'G');
    }

    int letterJ(int current) {
        if (is(current, "JOSE")) { // obviously Spanish
            if (current == 0 && at(current + 4) == ' ') {
                add("H");
            } else {
                add("J", "H");
            }
            return current + 1;
        }
        if (current == 0) {
            add("J", "A"); // Yankelovich, Jankelowicz
            return current + 1;
        }
        if (isVowel(current - 1) && !slavoGermanic() && (at(current + 1) == 'A' || at(current + 1) == 'O')) {
            add("J", "H"); // Spanish: bajador
        } else if (current == last_) {
            add("J", "");
        } else if (!in(at(current + 1), setOf("LTKSNMBZ")) && !in(at(current - 1), setOf("SKL"))) {
            add("J");
        }
        return next(current, 'J');
    }

    int letterS(int current) {
        if (isAny(current - 1, "ISL", "YSL")) return current + 1; // island, isle, carlisle
        if (current == 0 && is(current, "SUGAR")) {
            add("X", "S");
            return current + 1;
        }
        if (is(current, "SH")) {
            if (isAny(current + 1, "HEIM", "HOEK", "HOLM", "HOLZ")) add("S"); // Germanic
            else add("X");
            return current + 2;
        }
        if (isAny(current, "SIO", "SIA") || is(current, "SIAN")) { // Italian, Armenian
            if (!slavoGermanic()) {
                add("S", "X");
            } else {
                add("S");
            }
            return current + 3;
        }
        // smith against schmidt, snider against schneider; Slavic -SZ-.
        if ((current == 0 && in(at(current + 1), setOf("MNLW"))) || at(current + 1) == 'Z') {
            add("S", "X");
            return at(current + 1) == 'Z' ? current + 2 : current + 1;
        }
        if (is(current, "SC")) {
            if (at(current + 2) == 'H') { // Schlesinger's rule
                if (isAny(current + 3, "OO", "ER", "EN", "UY", "ED", "EM")) { // Dutch: school, schooner
                    if (isAny(current + 3, "ER", "EN")) {
                        add("X", "SK"); // schermerhorn, schenker
                    } else {
                        add("SK");
                    }
                    return current + 3;
                }
                add("X");
                return current + 3;
            }
            if (in(at(current + 2), setOf("IEY"))) add("S");
            else add("SK");
            return current + 3;
        }
        if (current == last_ && isAny(current - 2, "AI", "OI")) {
            add("", "S"); // French: resnais, artois
        } else {
            add("S");
        }
        return in(at(current + 1), setOf("SZ")) ? current + 2 : current + 1;
    }

    int letterT(int current) {
        if (isAny(current, "TIO", "TIA", "TCH")) {
            add("X");
            return current + 3;
        }
        if (is(current, "TH") || is(current, "TTH")) {
            if (isAny(current + 2, "OM", "AM") || is(0, "SCH")) {
                add("T"); // thomas, thames, or Germanic
            } else {
                add("0", "T");
            }
            return current + 2;
        }
        add("T");
        return in(at(current + 1), setOf("TD")) ? current + 2 : current + 1;
    }

    int letterW(int current) {
        if (is(current, "WR")) {
            add("R");
            return current + 2;
        }
        if (current == 0 && (isVowel(current + 1) || is(current, "WH"))) {
            if (isVowel(current + 1)) {
                add("A", "F"); // Wasserman against Vasserman
            } else {
                add("A"); // Uomo against Womo
            }
            return current + 1;
        }
        // Arnow against Arnoff
        if ((current == last_ && isVowel(current - 1)) || isAny(current - 1, "EWSKI", "EWSKY", "OWSKI", "OWSKY") ||
            is(0, "SCH")) {
            add("", "F");
            return current + 1;
        }
        if (isAny(current, "WICZ", "WITZ")) { // Polish: filipowicz
            add("TS", "FX");
            return current + 4;
        }
        return current + 1;
    }

    const char* word_; // the first letter, with `blanks` blanks before and after the word
    int length_;
    int last_;
    signed char slavoGermanic_ = -1; // unknown until asked
    // A key keeps only its first `maxKeyLength` letters: what a longer key would be cut to. A code of
    // up to two letters is written whole while the key is short and the excess cut off at the end.
    class Key {
    public:
        template <std::size_t N>
        void append(const char* letters) {
            static_assert(N <= 2);
            if constexpr (N > 0) {
                if (size_ < maxKeyLength) {
                    letters_[size_] = static_cast<char8_t>(letters[0]);
                    if constexpr (N == 2) letters_[size_ + 1] = static_cast<char8_t>(letters[1]);
                    size_ += N;
                }
            }
        }
        std::size_t size() const { return size_; }
        std::string text() const {
            // Eight bytes copied whatever the size (one move), then cut.
            std::string text(reinterpret_cast<const char*>(letters_.data()), maxKeyLength);
            text.resize(std::min(size_, maxKeyLength));
            return text;
        }

    private:
        // char8_t, not char: writing a key's letters then says nothing about the word or the sizes.
        std::array<char8_t, maxKeyLength + 1> letters_{};
        std::size_t size_ = 0;
    };
    Key primary_;
    Key alternate_;
};

// --- Edit distance ------------------------------------------------------------------------------------

// A text as a sequence of symbols, one per user-perceived character: an ASCII character is its
// byte, CR LF is 256, and any other character (in NFC) gets a number from a table shared by the
// two texts being compared, so that canonically equivalent characters get the same symbol.
using Symbols = boost::container::small_vector<std::uint32_t, 32>;

constexpr std::uint32_t crlfSymbol = 256;
constexpr std::uint32_t firstSharedSymbol = 257;

class SymbolTable {
public:
    Symbols symbols(std::string_view text) {
        Symbols result;
        result.reserve(text.size());
        GraphemeWalk::forEach(text, [&](std::string_view character, char32_t) { result.push_back(symbol(character)); });
        return result;
    }

private:
    std::uint32_t symbol(std::string_view character) {
        if (character.size() == 1 && GraphemeWalk::isASCIIByte(character[0])) {
            return static_cast<unsigned char>(character[0]);
        }
        if (character == "\r\n") return crlfSymbol;
        std::string canonical = Text::nfc(character);
        if (canonical.size() == 1 && GraphemeWalk::isASCIIByte(canonical[0])) {
            return static_cast<unsigned char>(canonical[0]); // e.g. the Kelvin sign is K
        }
        const auto found = std::find(shared_.begin(), shared_.end(), canonical);
        if (found != shared_.end()) return firstSharedSymbol + static_cast<std::uint32_t>(found - shared_.begin());
        shared_.push_back(std::move(canonical));
        return firstSharedSymbol + static_cast<std::uint32_t>(shared_.size() - 1);
    }

    std::vector<std::string> shared_;
};

template <class Sequence>
int editDistance(const Sequence& a, const Sequence& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    if (n == 0) return static_cast<int>(m);
    if (m == 0) return static_cast<int>(n);
    boost::container::small_vector<int, 64> row(m + 1);
    for (std::size_t j = 0; j <= m; ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        int diagonal = row[0]; // the cell above-left
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= m; ++j) {
            const int above = row[j];
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[m];
}

// Plain ASCII without CR: every byte is one character and its own symbol.
bool isSimpleASCII(std::string_view s) {
    return Text::isASCII(s) && s.find('\r') == std::string_view::npos;
}

struct Measured {
    int distance = 0;
    std::size_t longer = 0; // the larger character count
};

Measured measure(std::string_view a, std::string_view b) {
    if (isSimpleASCII(a) && isSimpleASCII(b)) return {editDistance(a, b), std::max(a.size(), b.size())};
    SymbolTable table;
    const Symbols sa = table.symbols(a);
    const Symbols sb = table.symbols(b);
    return {editDistance(sa, sb), std::max(sa.size(), sb.size())};
}

// The characters beyond ASCII met by `sharedSymbols`, numbered from `firstSharedSymbol` in the
// order met. Thread safety: read under a shared lock, extended under the exclusive one.
class SharedSymbolTable {
public:
    // Nothing when the character is new and the table full.
    std::optional<std::uint32_t> symbol(std::string_view character) {
        if (character.size() == 1 && GraphemeWalk::isASCIIByte(character[0])) return static_cast<unsigned char>(character[0]);
        if (character == "\r\n") return crlfSymbol;
        std::string canonical = Text::nfc(character);
        if (canonical.size() == 1 && GraphemeWalk::isASCIIByte(canonical[0])) return static_cast<unsigned char>(canonical[0]);
        {
            const std::shared_lock reading(lock_);
            if (const auto it = numbers_.find(canonical); it != numbers_.end()) return it->second;
        }
        const std::unique_lock writing(lock_);
        if (const auto it = numbers_.find(canonical); it != numbers_.end()) return it->second;
        if (numbers_.size() >= maxSharedSymbols) return std::nullopt;
        const auto number = firstSharedSymbol + static_cast<std::uint32_t>(numbers_.size());
        numbers_.emplace(std::move(canonical), number);
        return number;
    }

private:
    std::shared_mutex lock_;
    std::unordered_map<std::string, std::uint32_t> numbers_;
};

SharedSymbolTable& sharedSymbolTable() {
    static SharedSymbolTable table;
    return table;
}

// The symbols of characters of two to four bytes that this thread met lately, found without the
// shared table's lock and hashing: a character's symbol, once given, never changes.
class RecentSymbols {
public:
    static bool keepable(std::string_view character) { return character.size() >= 2 && character.size() <= 4; }

    std::optional<std::uint32_t> find(std::string_view character) const {
        const auto bytes = packed(character);
        const auto& slot = slots_[slotOf(bytes)];
        if (slot.size != character.size() || slot.bytes != bytes) return std::nullopt;
        return slot.number;
    }
    void keep(std::string_view character, std::uint32_t number) {
        const auto bytes = packed(character);
        slots_[slotOf(bytes)] = {bytes, number, static_cast<std::uint8_t>(character.size())};
    }

private:
    struct Slot {
        std::uint32_t bytes = 0;
        std::uint32_t number = 0;
        std::uint8_t size = 0; // 0: empty
    };
    static std::uint32_t packed(std::string_view character) {
        std::uint32_t bytes = 0;
        std::memcpy(&bytes, character.data(), character.size());
        return bytes;
    }
    static std::size_t slotOf(std::uint32_t bytes) { return (bytes * 0x9E3779B1u) >> (32 - slotBits); }

    static constexpr unsigned slotBits = 6;
    std::array<Slot, std::size_t{1} << slotBits> slots_{};
};

} // namespace

std::optional<std::vector<std::uint32_t>> sharedSymbols(std::string_view text) {
    std::vector<std::uint32_t> result;
    result.reserve(text.size());
    bool full = false;
    auto& table = sharedSymbolTable();
    thread_local RecentSymbols recent;
    GraphemeWalk::forEach(text, [&](std::string_view character, char32_t) {
        if (full) return;
        const bool keepable = RecentSymbols::keepable(character);
        if (keepable) {
            if (const auto known = recent.find(character)) {
                result.push_back(*known);
                return;
            }
        }
        if (const auto symbol = table.symbol(character)) {
            result.push_back(*symbol);
            if (keepable) recent.keep(character, *symbol);
        } else {
            full = true;
        }
    });
    if (full) return std::nullopt;
    return result;
}

int symbolEditDistance(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    return editDistance(a, b);
}

int symbolEditDistanceWithin(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, int maxEdits) {
    const auto n = static_cast<int>(a.size());
    const auto m = static_cast<int>(b.size());
    if (std::abs(n - m) > maxEdits) return maxEdits + 1;
    if (n == 0) return m;
    if (m == 0) return n;
    boost::container::small_vector<int, 64> row(static_cast<std::size_t>(m) + 1);
    for (int j = 0; j <= m; ++j) row[static_cast<std::size_t>(j)] = j;
    for (int i = 1; i <= n; ++i) {
        int diagonal = row[0];
        row[0] = i;
        int least = i;
        for (int j = 1; j <= m; ++j) {
            const auto at = static_cast<std::size_t>(j);
            const int above = row[at];
            const int cost = a[static_cast<std::size_t>(i - 1)] == b[at - 1] ? 0 : 1;
            row[at] = std::min({above + 1, row[at - 1] + 1, diagonal + cost});
            diagonal = above;
            least = std::min(least, row[at]);
        }
        // Every alignment passes through this row, and no step lowers its cost.
        if (least > maxEdits) return maxEdits + 1;
    }
    return row[static_cast<std::size_t>(m)];
}

SymbolPattern::SymbolPattern(std::span<const std::uint32_t> pattern) : length_(pattern.size()) {
    usable_ = pattern.size() <= maxLength;
    if (!usable_) return;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const auto bit = std::uint64_t{1} << i;
        const auto symbol = pattern[i];
        if (symbol < ascii_.size()) {
            ascii_[symbol] |= bit;
            continue;
        }
        const auto it = std::find_if(others_.begin(), others_.end(), [&](const auto& other) { return other.first == symbol; });
        if (it != others_.end()) it->second |= bit;
        else others_.emplace_back(symbol, bit);
    }
}

std::uint64_t SymbolPattern::mask(std::uint32_t symbol) const {
    if (symbol < ascii_.size()) return ascii_[symbol];
    for (const auto& [other, bits] : others_)
        if (other == symbol) return bits;
    return 0;
}

int SymbolPattern::editDistanceWithin(std::span<const std::uint32_t> text, int maxEdits) const {
    return BitParallel::editDistanceWithin(
        text, length_, [this](std::uint32_t symbol) { return mask(symbol); }, maxEdits);
}

std::string codableLetters(std::string_view word) {
    Letters letters;
    codableLetters(word, letters);
    return std::string(letters.first(), static_cast<std::size_t>(letters.length()));
}

Keys doubleMetaphone(std::string_view word) {
    Letters letters;
    codableLetters(word, letters);
    if (letters.length() == 0) return {};
    return DoubleMetaphoneCoder(letters.first(), letters.length()).encode();
}

int levenshtein(std::string_view a, std::string_view b) {
    return measure(a, b).distance;
}

double similarity(std::string_view a, std::string_view b) {
    const std::string lowerA = Text::lowercased(a);
    const std::string lowerB = Text::lowercased(b);
    const Measured m = measure(lowerA, lowerB);
    if (m.longer == 0) return 1.0;
    return 1.0 - static_cast<double>(m.distance) / static_cast<double>(m.longer);
}

bool phoneticallyNear(std::string_view a, std::string_view b) {
    const std::string ka = doubleMetaphone(a).primary;
    const std::string kb = doubleMetaphone(b).primary;
    if (ka.empty() || kb.empty()) return false;
    if (ka == kb || ka.starts_with(kb) || kb.starts_with(ka)) return true;
    return editDistance(std::string_view(ka), std::string_view(kb)) <= 1;
}

} // namespace scrivet::Phonetics
