#include "ScrivetCore/Words/Phonetics.hpp"

#include "ScrivetCore/Words/BitParallelDistance.hpp"
#include "ScrivetCore/Words/GraphemeWalk.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace scrivet::Phonetics {

namespace {

// --- Double Metaphone -------------------------------------------------------------------------------

// Upper-cased, with every code point outside A–Z deleted; most words' letters fit in place.
using Letters = boost::container::small_vector<char, 64>;
void codableLetters(std::string_view word, Letters& letters) {
    const bool ascii = Text::isASCII(word);
    const std::string upper = ascii ? std::string() : Text::uppercased(word);
    const std::string_view source = ascii ? word : std::string_view(upper);
    letters.reserve(source.size());
    for (char c : source) {
        if (c >= 'a' && c <= 'z') {
            letters.push_back(static_cast<char>(c - 'a' + 'A'));
        } else if (c >= 'A' && c <= 'Z') {
            letters.push_back(c);
        }
    }
}

// The published coder, letter for letter, with keys of up to 8 characters. The word holds only the
// letters A–Z, so the rules that test for a blank inside a pattern ("VAN ", "SAN ", " C", "IER ")
// can never match and are left out, as are the rules for Ç and Ñ.
class DoubleMetaphoneCoder {
public:
    explicit DoubleMetaphoneCoder(std::string_view word)
        : word_(word), length_(static_cast<int>(word_.size())), last_(length_ - 1) {
        // A W or K, or CZ (WITZ has its W), in one pass.
        for (int i = 0; i < length_ && !slavoGermanic_; ++i)
            slavoGermanic_ = word_[static_cast<std::size_t>(i)] == 'W' || word_[static_cast<std::size_t>(i)] == 'K' ||
                             (word_[static_cast<std::size_t>(i)] == 'C' && at(i + 1) == 'Z');
    }

    Keys encode() {
        int current = 0;
        if (stringAt(0, 2, {"GN", "KN", "PN", "WR", "PS"})) current = 1;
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
    // A letter outside the word reads as a blank.
    char at(int i) const { return i < 0 || i >= length_ ? ' ' : word_[static_cast<std::size_t>(i)]; }

    bool isVowel(int i) const {
        switch (at(i)) {
        case 'A': case 'E': case 'I': case 'O': case 'U': case 'Y': return true;
        default: return false;
        }
    }

    // Whether the letters from `start` (clipped at the end of the word) equal one of `options`. A
    // one-letter test reads like `at`, so a blank in its list matches past the end of the word.
    bool stringAt(int start, int count, std::initializer_list<std::string_view> options) const {
        if (count == 1) {
            const char c = at(start);
            return std::any_of(options.begin(), options.end(), [c](std::string_view o) { return o[0] == c; });
        }
        if (start < 0 || start >= length_) return false;
        const std::string_view letters = word_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
        // Compared letter by letter: the options are a few bytes long.
        for (const auto option : options) {
            if (option.size() != letters.size()) continue;
            std::size_t i = 0;
            while (i < letters.size() && option[i] == letters[i]) ++i;
            if (i == letters.size()) return true;
        }
        return false;
    }

    void add(std::string_view both) {
        primary_.append(both);
        alternate_.append(both);
    }
    void add(std::string_view main, std::string_view alternate) {
        primary_.append(main);
        alternate_.append(alternate);
    }

    int next(int current, char doubled) const { return at(current + 1) == doubled ? current + 2 : current + 1; }

    // Codes the letter at `current` and returns the position of the next letter to code.
    int step(int current) {
        switch (at(current)) {
        case 'A': case 'E': case 'I': case 'O': case 'U': case 'Y':
            if (current == 0) add("A"); // every initial vowel codes A
            return current + 1;
        case 'B':
            add("P");
            return next(current, 'B');
        case 'C': return letterC(current);
        case 'D':
            if (stringAt(current, 2, {"DG"})) {
                if (stringAt(current + 2, 1, {"I", "E", "Y"})) {
                    add("J"); // edge
                    return current + 3;
                }
                add("TK"); // edgar
                return current + 2;
            }
            add("T");
            return stringAt(current, 2, {"DT", "DD"}) ? current + 2 : current + 1;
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
                if ((current == length_ - 3 && stringAt(current - 1, 4, {"ILLO", "ILLA", "ALLE"})) ||
                    ((stringAt(last_ - 1, 2, {"AS", "OS"}) || stringAt(last_, 1, {"A", "O"})) &&
                     stringAt(current - 1, 4, {"ALLE"}))) {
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
            if ((stringAt(current - 1, 3, {"UMB"}) && (current + 1 == last_ || stringAt(current + 2, 2, {"ER"}))) ||
                at(current + 1) == 'M') {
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
            return stringAt(current + 1, 1, {"P", "B"}) ? current + 2 : current + 1; // campbell, raspberry
        case 'Q':
            add("K");
            return next(current, 'Q');
        case 'R':
            // French final -IER (rogier), but not hochmeier.
            if (current == last_ && !slavoGermanic_ && stringAt(current - 2, 2, {"IE"}) &&
                !stringAt(current - 4, 2, {"ME", "MA"})) {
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
            if (!(current == last_ &&
                  (stringAt(current - 3, 3, {"IAU", "EAU"}) || stringAt(current - 2, 2, {"AU", "OU"})))) {
                add("KS");
            }
            return stringAt(current + 1, 1, {"C", "X"}) ? current + 2 : current + 1;
        case 'Z':
            if (at(current + 1) == 'H') {
                add("J"); // pinyin: zhao
                return current + 2;
            }
            if (stringAt(current + 1, 2, {"ZO", "ZI", "ZA"}) ||
                (slavoGermanic_ && current > 0 && at(current - 1) != 'T')) {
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
        if (current > 1 && !isVowel(current - 2) && stringAt(current - 1, 3, {"ACH"}) && at(current + 2) != 'I' &&
            (at(current + 2) != 'E' || stringAt(current - 2, 6, {"BACHER", "MACHER"}))) {
            add("K");
            return current + 2;
        }
        if (current == 0 && stringAt(current, 6, {"CAESAR"})) {
            add("S");
            return current + 2;
        }
        if (stringAt(current, 4, {"CHIA"})) { // chianti
            add("K");
            return current + 2;
        }
        if (stringAt(current, 2, {"CH"})) {
            if (current > 0 && stringAt(current, 4, {"CHAE"})) { // michael
                add("K", "X");
                return current + 2;
            }
            // Greek roots: chemistry, chorus.
            if (current == 0 &&
                (stringAt(current + 1, 5, {"HARAC", "HARIS"}) || stringAt(current + 1, 3, {"HOR", "HYM", "HIA", "HEM"})) &&
                !stringAt(0, 5, {"CHORE"})) {
                add("K");
                return current + 2;
            }
            // Germanic, Greek or otherwise a KH sound: architect (not arch), orchestra, orchid,
            // wachtler, wechsler (not tichner).
            if (stringAt(0, 3, {"SCH"}) || stringAt(current - 2, 6, {"ORCHES", "ARCHIT", "ORCHID"}) ||
                stringAt(current + 2, 1, {"T", "S"}) ||
                ((stringAt(current - 1, 1, {"A", "O", "U", "E"}) || current == 0) &&
                 stringAt(current + 2, 1, {"L", "R", "N", "M", "B", "H", "F", "V", "W", " "}))) {
                add("K");
            } else if (current > 0 && stringAt(0, 2, {"MC"})) {
                add("K"); // McHugh
            } else {
                add("X");
            }
            return current + 2;
        }
        if (stringAt(current, 2, {"CZ"}) && !stringAt(current - 2, 4, {"WICZ"})) { // czerny
            add("S", "X");
            return current + 2;
        }
        if (stringAt(current + 1, 3, {"CIA"})) { // focaccia
            add("X");
            return current + 3;
        }
        // Double C, but not McClellan.
        if (stringAt(current, 2, {"CC"}) && !(current == 1 && at(0) == 'M')) {
            // bellocchio, but not bacchus
            if (stringAt(current + 2, 1, {"I", "E", "H"}) && !stringAt(current + 2, 2, {"HU"})) {
                if ((current == 1 && at(current - 1) == 'A') || stringAt(current - 1, 5, {"UCCEE", "UCCES"})) {
                    add("KS"); // accident, accede, succeed
                } else {
                    add("X"); // bacci, bertucci
                }
                return current + 3;
            }
            add("K"); // Pierce's rule
            return current + 2;
        }
        if (stringAt(current, 2, {"CK", "CG", "CQ"})) {
            add("K");
            return current + 2;
        }
        if (stringAt(current, 2, {"CI", "CE", "CY"})) {
            if (stringAt(current, 3, {"CIO", "CIE", "CIA"})) {
                add("S", "X"); // Italian against English
            } else {
                add("S");
            }
            return current + 2;
        }
        add("K");
        if (stringAt(current + 1, 1, {"C", "K", "Q"}) && !stringAt(current + 1, 2, {"CE", "CI"})) return current + 2;
        return current + 1;
    }

    int letterG(int current) {
        if (at(current + 1) == 'H') {
            if (current > 0 && !isVowel(current - 1)) {
                add("K");
                return current + 2;
            }
            if (current == 0) { // ghislane, ghiradelli
                add(at(current + 2) == 'I' ? "J" : "K");
                return current + 2;
            }
            // Parker's rule: hugh, bough, broughton.
            if ((current > 1 && stringAt(current - 2, 1, {"B", "H", "D"})) ||
                (current > 2 && stringAt(current - 3, 1, {"B", "H", "D"})) ||
                (current > 3 && stringAt(current - 4, 1, {"B", "H"}))) {
                return current + 2;
            }
            // laugh, McLaughlin, cough, gough, rough, tough
            if (current > 2 && at(current - 1) == 'U' && stringAt(current - 3, 1, {"C", "G", "L", "R", "T"})) {
                add("F");
            } else if (current > 0 && at(current - 1) != 'I') {
                add("K");
            }
            return current + 2;
        }
        if (at(current + 1) == 'N') {
            if (current == 1 && isVowel(0) && !slavoGermanic_) {
                add("KN", "N");
            } else if (!stringAt(current + 2, 2, {"EY"}) && at(current + 1) != 'Y' && !slavoGermanic_) {
                add("N", "KN"); // not cagney
            } else {
                add("KN");
            }
            return current + 2;
        }
        if (stringAt(current + 1, 2, {"LI"}) && !slavoGermanic_) { // tagliaro
            add("KL", "L");
            return current + 2;
        }
        // -GES-, -GEP-, -GEL-, -GIE- at the beginning.
        if (current == 0 && (at(current + 1) == 'Y' || stringAt(current + 1, 2, {"ES", "EP", "EB", "EL", "EY", "IB", "IL",
                                                                                 "IN", "IE", "EI", "ER"}))) {
            add("K", "J");
            return current + 2;
        }
        // -GER-, -GY-
        if ((stringAt(current + 1, 2, {"ER"}) || at(current + 1) == 'Y') &&
            !stringAt(0, 6, {"DANGER", "RANGER", "MANGER"}) && !stringAt(current - 1, 1, {"E", "I"}) &&
            !stringAt(current - 1, 3, {"RGY", "OGY"})) {
            add("K", "J");
            return current + 2;
        }
        // Italian: biaggi. A French ending -IER is coded like any soft G.
        if (stringAt(current + 1, 1, {"E", "I", "Y"}) || stringAt(current - 1, 4, {"AGGI", "OGGI"})) {
            if (stringAt(0, 3, {"SCH"}) || stringAt(current + 1, 2, {"ET"})) {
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
        if (stringAt(current, 4, {"JOSE"})) { // obviously Spanish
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
        if (isVowel(current - 1) && !slavoGermanic_ && (at(current + 1) == 'A' || at(current + 1) == 'O')) {
            add("J", "H"); // Spanish: bajador
        } else if (current == last_) {
            add("J", "");
        } else if (!stringAt(current + 1, 1, {"L", "T", "K", "S", "N", "M", "B", "Z"}) &&
                   !stringAt(current - 1, 1, {"S", "K", "L"})) {
            add("J");
        }
        return next(current, 'J');
    }

    int letterS(int current) {
        if (stringAt(current - 1, 3, {"ISL", "YSL"})) return current + 1; // island, isle, carlisle
        if (current == 0 && stringAt(current, 5, {"SUGAR"})) {
            add("X", "S");
            return current + 1;
        }
        if (stringAt(current, 2, {"SH"})) {
            add(stringAt(current + 1, 4, {"HEIM", "HOEK", "HOLM", "HOLZ"}) ? "S" : "X"); // Germanic
            return current + 2;
        }
        if (stringAt(current, 3, {"SIO", "SIA"}) || stringAt(current, 4, {"SIAN"})) { // Italian, Armenian
            if (!slavoGermanic_) {
                add("S", "X");
            } else {
                add("S");
            }
            return current + 3;
        }
        // smith against schmidt, snider against schneider; Slavic -SZ-.
        if ((current == 0 && stringAt(current + 1, 1, {"M", "N", "L", "W"})) || stringAt(current + 1, 1, {"Z"})) {
            add("S", "X");
            return stringAt(current + 1, 1, {"Z"}) ? current + 2 : current + 1;
        }
        if (stringAt(current, 2, {"SC"})) {
            if (at(current + 2) == 'H') { // Schlesinger's rule
                if (stringAt(current + 3, 2, {"OO", "ER", "EN", "UY", "ED", "EM"})) { // Dutch: school, schooner
                    if (stringAt(current + 3, 2, {"ER", "EN"})) {
                        add("X", "SK"); // schermerhorn, schenker
                    } else {
                        add("SK");
                    }
                    return current + 3;
                }
                add("X");
                return current + 3;
            }
            add(stringAt(current + 2, 1, {"I", "E", "Y"}) ? "S" : "SK");
            return current + 3;
        }
        if (current == last_ && stringAt(current - 2, 2, {"AI", "OI"})) {
            add("", "S"); // French: resnais, artois
        } else {
            add("S");
        }
        return stringAt(current + 1, 1, {"S", "Z"}) ? current + 2 : current + 1;
    }

    int letterT(int current) {
        if (stringAt(current, 3, {"TIO", "TIA", "TCH"})) {
            add("X");
            return current + 3;
        }
        if (stringAt(current, 2, {"TH"}) || stringAt(current, 3, {"TTH"})) {
            if (stringAt(current + 2, 2, {"OM", "AM"}) || stringAt(0, 3, {"SCH"})) {
                add("T"); // thomas, thames, or Germanic
            } else {
                add("0", "T");
            }
            return current + 2;
        }
        add("T");
        return stringAt(current + 1, 1, {"T", "D"}) ? current + 2 : current + 1;
    }

    int letterW(int current) {
        if (stringAt(current, 2, {"WR"})) {
            add("R");
            return current + 2;
        }
        if (current == 0 && (isVowel(current + 1) || stringAt(current, 2, {"WH"}))) {
            if (isVowel(current + 1)) {
                add("A", "F"); // Wasserman against Vasserman
            } else {
                add("A"); // Uomo against Womo
            }
            return current + 1;
        }
        // Arnow against Arnoff
        if ((current == last_ && isVowel(current - 1)) ||
            stringAt(current - 1, 5, {"EWSKI", "EWSKY", "OWSKI", "OWSKY"}) || stringAt(0, 3, {"SCH"})) {
            add("", "F");
            return current + 1;
        }
        if (stringAt(current, 4, {"WICZ", "WITZ"})) { // Polish: filipowicz
            add("TS", "FX");
            return current + 4;
        }
        return current + 1;
    }

    std::string_view word_;
    int length_;
    int last_;
    bool slavoGermanic_ = false;
    // A key keeps only its first `maxKeyLength` letters: what a longer key would be cut to.
    class Key {
    public:
        void append(std::string_view letters) {
            for (const char c : letters)
                if (size_ < maxKeyLength) letters_[size_++] = c;
        }
        std::size_t size() const { return size_; }
        std::string text() const { return std::string(letters_.data(), size_); }

    private:
        std::array<char, maxKeyLength> letters_{};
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
        std::string canonical = Text::isBelowCombiningMarks(character) ? std::string(character) : Text::nfc(character);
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

} // namespace

std::optional<std::vector<std::uint32_t>> sharedSymbols(std::string_view text) {
    std::vector<std::uint32_t> result;
    result.reserve(text.size());
    bool full = false;
    auto& table = sharedSymbolTable();
    GraphemeWalk::forEach(text, [&](std::string_view character, char32_t) {
        if (full) return;
        if (const auto symbol = table.symbol(character)) result.push_back(*symbol);
        else full = true;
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

Keys doubleMetaphone(std::string_view word) {
    Letters letters;
    codableLetters(word, letters);
    if (letters.empty()) return {};
    return DoubleMetaphoneCoder(std::string_view(letters.data(), letters.size())).encode();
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
