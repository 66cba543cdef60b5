#include "ScrivetCore/Words/Phonetics.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace scrivet;

namespace {

struct CodeCase {
    std::string word;
    std::string primary;
    std::string alternate;
};

TEST(PhoneticsDoubleMetaphone, CodesAsThePublishedAlgorithmWithOurDifferences) {
    const std::vector<CodeCase> cases{
        // Input handling.
        {"", "", ""},
        {"123", "", ""},
        {"-", "", ""},
        {"x", "S", "S"},
        {"SMITH", "SM0", "XMT"},
        {"smith", "SM0", "XMT"},
        {"Smith!", "SM0", "XMT"},
        {"na\u00EFve", "NF", "NF"}, // accented letters are deleted: coded as NAVE
        {"nave", "NF", "NF"},
        {"O'Brien", "APRN", "APRN"},
        {"Stra\u00DFe", "STRS", "STRS"}, // ß upper-cases to SS
        {"J\u030Cohn", "JN", "AN"},      // the combining caron is deleted
        // Examples of the published algorithm.
        {"Michael", "MKL", "MXL"},
        {"Thomas", "TMS", "TMS"},
        {"Xavier", "SF", "SFR"},
        {"Caesar", "SSR", "SSR"},
        {"Jose", "HS", "HS"},
        {"Edge", "AJ", "AJ"},
        {"Edgar", "ATKR", "ATKR"},
        {"Thumb", "0M", "TM"},
        {"Accident", "AKSTNT", "AKSTNT"},
        {"Bacchus", "PKS", "PKS"},
        {"Bellocchio", "PLX", "PLX"},
        {"Focaccia", "FKX", "FKX"},
        {"Chianti", "KNT", "KNT"},
        {"Chemistry", "KMSTR", "KMSTR"},
        {"Orchestra", "ARKSTR", "ARKSTR"},
        {"Bach", "PK", "PK"},
        {"Loch", "LK", "LK"}, // the blank in the letter list after CH matches past the end
        {"McHugh", "MK", "MK"},
        {"Czerny", "SRN", "XRN"},
        {"Wasserman", "ASRMN", "FSRMN"},
        {"Arnow", "ARN", "ARNF"},
        {"Filipowicz", "FLPTS", "FLPFX"},
        {"Breaux", "PR", "PR"},
        {"Zhao", "J", "J"},
        {"Tagliaro", "TKLR", "TLR"},
        {"Cagney", "KKN", "KKN"},
        {"Laugh", "LF", "LF"},
        {"Hugh", "H", "H"},
        {"School", "SKL", "SKL"},
        {"Schermerhorn", "XRMRRN", "SKRMRRN"},
        {"Island", "ALNT", "ALNT"},
        {"Sugar", "XKR", "SKR"},
        {"Gallegos", "KLKS", "KKS"},
        {"Cabrillo", "KPRL", "KPR"},
        {"Hochmeier", "HKMR", "HKMR"},
        {"Resnais", "RSN", "RSNS"},
        {"Campbell", "KMPL", "KMPL"},
        {"Knight", "NT", "NT"},
        {"Wright", "RT", "RT"},
        {"Smith", "SM0", "XMT"},
        // The listed differences from the published algorithm.
        {"Richard", "RXRT", "RXRT"},      // inner CH: no alternate K
        {"Psychology", "SXLJ", "SXLK"},   // inner CH after a consonant: X in both keys
        {"Schmidt", "XMT", "XMT"},        // initial SCH: no alternate S
        {"Schneider", "XNTR", "XNTR"},
        {"patio", "PX", "PX"},            // TIO codes X
        {"Rogier", "RJ", "RKR"},          // the -IER ending is an ordinary soft G
        {"Jjones", "JJNS", "AJNS"},       // an initial J continues at the second letter
        {"Witz", "ATS", "FTS"},           // an initial W before a vowel: the WITZ rule is not tried
        {"Whitney", "ATN", "ATN"},        // an initial WH
        // Keys stop at 8 characters.
        {"Internationalization", "ANTRNXNL", "ANTRNXNL"},
        {"Characteristically", "KRKTRSTK", "KRKTRSTK"},
    };
    for (const CodeCase& c : cases) {
        const Phonetics::Keys keys = Phonetics::doubleMetaphone(c.word);
        EXPECT_EQ(keys.primary, c.primary) << c.word;
        EXPECT_EQ(keys.alternate, c.alternate) << c.word;
    }
}

// One word or more for every branch of the coder's rules, letter by letter; the codes were taken
// from the coder before its rewrite for speed.
TEST(PhoneticsDoubleMetaphone, CodesEveryRuleBranchAsBefore) {
    std::vector<CodeCase> cases{
        {"Gnome", "NM", "NM"}, {"Pneumatic", "NMTK", "NMTK"}, {"Psalm", "SLM", "SLM"},
        {"Aeiou", "A", "A"}, {"Bubba", "PP", "PP"}, {"Ridge", "RJ", "RJ"},
        {"Midtown", "MTN", "MTN"}, {"Dodd", "TT", "TT"}, {"Offa", "AF", "AF"},
        {"Ahab", "AHP", "AHP"}, {"Hh", "", ""}, {"Bajador", "PJTR", "PHTR"},
        {"Raj", "RJ", "R"}, {"Ajlan", "ALN", "ALN"}, {"San Jose", "SNJS", "SNHS"},
        {"Josef", "JSF", "HSF"}, {"Kakk", "KK", "KK"}, {"Bella", "PL", "PL"},
        {"Vallejo", "FLJ", "FH"}, {"Dumber", "TMR", "TMR"}, {"Hammer", "HMR", "HMR"},
        {"Anna", "AN", "AN"}, {"Phone", "FN", "FN"}, {"Pepper", "PPR", "PPR"},
        {"Upbeat", "APT", "APT"}, {"Iraq", "ARK", "ARK"}, {"Meier", "MR", "MR"},
        {"Rosheim", "RSM", "RSM"}, {"Mission", "MSN", "MSN"}, {"Persian", "PRSN", "PRXN"},
        {"Kasia", "KS", "KS"}, {"Snider", "SNTR", "XNTR"}, {"Slovak", "SLFK", "XLFK"},
        {"Swan", "SN", "XN"}, {"Szabo", "SP", "XP"}, {"Schooner", "SKNR", "SKNR"},
        {"Schuyler", "SKLR", "SKLR"}, {"Schenker", "XNKR", "SKNKR"}, {"Science", "SNS", "SNS"},
        {"Scott", "SKT", "SKT"}, {"Artois", "ART", "ARTS"}, {"Boss", "PS", "PS"},
        {"Nation", "NXN", "NXN"}, {"Tchaikovsky", "XKFSK", "XKFSK"}, {"Matthew", "M0", "MTF"},
        {"Viva", "FF", "FF"}, {"Jankowski", "JNKSK", "ANKFSK"}, {"Horowitz", "HRTS", "HRFX"},
        {"Xerox", "SRKS", "SRKS"}, {"Maxx", "MKS", "MKS"}, {"Roux", "R", "R"},
        {"Pizza", "PS", "PTS"}, {"Mozart", "MSRT", "MSRT"}, {"Kazakh", "KSK", "KTSK"},
        {"Kurtz", "KRTS", "KRTS"}, {"Bacher", "PKR", "PKR"}, {"Macher", "MKR", "MKR"},
        {"Achtung", "AKTNK", "AKTNK"}, {"Chorus", "KRS", "KRS"}, {"Chore", "XR", "XR"},
        {"Character", "KRKTR", "KRKTR"}, {"Charisma", "KRSM", "KRSM"}, {"Chymical", "KMKL", "KMKL"},
        {"Architect", "ARKTKT", "ARKTKT"}, {"Orchid", "ARKT", "ARKT"}, {"Wachtler", "AKTLR", "FKTLR"},
        {"Wechsler", "AKSLR", "FKSLR"}, {"Chloe", "KL", "KL"}, {"Church", "XRX", "XRX"},
        {"Bertucci", "PRTX", "PRTX"}, {"McClellan", "MKLLN", "MKLLN"}, {"Mack", "MK", "MK"},
        {"Acquire", "AKR", "AKR"}, {"Cicero", "SSR", "SSR"}, {"Ciao", "S", "X"},
        {"Mac", "MK", "MK"}, {"Ghislane", "JLN", "JLN"}, {"Ghiradelli", "JRTL", "JRTL"},
        {"Bough", "P", "P"}, {"Broughton", "PRTN", "PRTN"}, {"McLaughlin", "MKLFLN", "MKLFLN"},
        {"Tough", "TF", "TF"}, {"Light", "LT", "LT"}, {"Ugh", "AK", "AK"},
        {"Argh", "ARK", "ARK"}, {"Agnes", "AKNS", "ANS"}, {"Signal", "SNL", "SKNL"},
        {"Kagney", "KKN", "KKN"}, {"Gyro", "KR", "JR"}, {"Gesture", "KSTR", "JSTR"},
        {"Germany", "KRMN", "JRMN"}, {"Danger", "TNJR", "TNKR"}, {"Tiger", "TJR", "TKR"},
        {"Auger", "AKR", "AJR"}, {"Biaggi", "PJ", "PK"}, {"Getty", "KT", "KT"},
        {"Schgen", "XKN", "XKN"}, {"George", "JRJ", "KRK"}, {"Egg", "AK", "AK"},
        {"Sholz", "SLS", "SLS"}, {"Ashholz", "AXLS", "AXLS"}, {"Zzo", "S", "TS"},
        {"Czech", "SK", "XK"}, {"Wiczer", "AKSR", "FKTSR"}, {"Tattoo", "TT", "TT"},
        {"Thumb", "0M", "TM"}, {"Mbeki", "MPK", "MPK"}, {"Umbrella", "AMPRL", "AMPRL"},
        {"Cucumber", "KKMR", "KKMR"},
        // Words read eight bytes at a time: exact multiples, letters next to the bytes around A–Z
        // and a–z, and letters beyond ASCII after eight ASCII bytes.
        {"Abcdefgh", "APKTFK", "APKTFK"}, {"Schwarzenegger", "XRSNKR", "XFRTSNKR"},
        {"Fitzgerald Okafor", "FTSKRLTK", "FTSJRLTK"}, {"Fitzgerald M\u00FCller", "FTSKRLTM", "FTSJRLTM"},
        {"Wolfeschlegelsteinhausenbergerdorff", "ALFXLJLS", "FLFXLKLS"}, {"a@b[c`d{e", "APKT", "APKT"},
        {"@[`{", "", ""}, {"Xz`z{x@X[", "SSKS", "SSKS"}, {"Thompson-Fitzgerald's 2nd", "TMPSNFTS", "TMPSNFTS"},
        {"\u00C7elik Abernathy", "ALKPRN0", "ALKPRNT"}, {"Rasmussen\u00DF", "RSMSNS", "RSMSNS"},
        // Longer than any buffer kept in place.
        {std::string(150, 'a') + "ghtschmidt", "AKTXMT", "AKTXMT"},
    };
    std::string repeated;
    for (int i = 0; i < 12; ++i) repeated += "Kowalski Mc\u00F1ie ";
    cases.push_back({repeated, "KLSKMSKL", "KLSKMXKL"});
    for (const CodeCase& c : cases) {
        const Phonetics::Keys keys = Phonetics::doubleMetaphone(c.word);
        EXPECT_EQ(keys.primary, c.primary) << c.word;
        EXPECT_EQ(keys.alternate, c.alternate) << c.word;
    }
}

// Fixed-seed pseudo-random words built from the letters and letter groups the rules look for, with
// lower case, blanks, digits, the bytes next to the letters and characters beyond ASCII mixed in.
std::vector<std::string> generatedWords(std::size_t count) {
    static constexpr std::array<std::string_view, 76> pieces{
        "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T",
        "U", "V", "W", "X", "Y", "Z", "SCH", "CH", "GH", "GN", "KN", "PN", "PS", "WR", "WH", "TH", "SH", "PH",
        "CZ", "WICZ", "OWSKI", "ACH", "CAESAR", "CHAE", "HARAC", "ORCHES", "MC", "CC", "UCCES", "CIA", "TIA",
        "TIO", "TCH", "DG", "ILLO", "ALLE", "IER", "JOSE", "SUGAR", "HEIM", "SIAN", "UMB", "AGGI", "DANGER",
        "EAU", "\u00E9", "\u00DF", "\u0131", "\u6771", " ", "'", "1", "@", "[", "`", "{"};
    std::mt19937 random(20241213);
    std::vector<std::string> words(count);
    for (std::string& word : words) {
        const auto parts = random() % 9;
        for (std::uint32_t p = 0; p < parts; ++p) word += pieces[random() % pieces.size()];
        if (random() % 3 == 0)
            for (char& c : word)
                if (c >= 'A' && c <= 'Z' && random() % 2 == 0) c = static_cast<char>(c - 'A' + 'a');
    }
    return words;
}

TEST(PhoneticsDoubleMetaphone, ReadsTheLettersAToZOfTheWordUpperCased) {
    const auto expected = [](std::string_view word) {
        std::string letters;
        for (const char c : Text::uppercased(word))
            if (c >= 'A' && c <= 'Z') letters += c;
        return letters;
    };
    std::vector<std::string> words{"", "x", "O'Brien", "na\u00EFve", "Stra\u00DFe", "\u0131stanbul", "\u0149", "\u01F0",
                                   "\u0130zmir", "e\u0301cole", "\u039F\u0394\u039F\u03A3", "\u0345a", "\u6771\u4EAC",
                                   "\uFB00", "\u1E9E", "\u212Aelvin",
                                   // Bytes that are not UTF-8 among letters and characters beyond ASCII.
                                   "a\x80" "b", "\xC2", "a\xC3", "\xC3" "z\u00E9", "\xC0\x80", "\xC9\x90", "\xED\xA0\x80x", "\xFF\u00E9"};
    // Every character up to U+2FFF alone, between letters and doubled.
    for (char32_t cp = 0x80; cp < 0x3000; ++cp) {
        if (cp >= 0xD800 && cp < 0xE000) continue;
        std::string character;
        Text::appendCodePoint(character, cp);
        words.push_back(character);
        words.push_back("a" + character + "Z");
        words.push_back(character + character + "\u00DF");
    }
    // Words longer than the room kept in place, and random mixtures.
    words.push_back(std::string(70, 'a') + "\u00DF\u00DF\u00E9");
    std::string longLatin;
    for (int i = 0; i < 80; ++i) longLatin += "\u00DF";
    words.push_back(longLatin);
    const std::array<std::string_view, 14> pieces{"a", "Z", " ", "'", "\u00E9", "\u00DF", "\u0131", "\u0149", "\u01F0",
                                                  "\u0301", "\u03A3", "\u6771", "\xC3", "\x80"};
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        for (std::size_t n = random() % 12; n > 0; --n) word += pieces[random() % pieces.size()];
        words.push_back(word);
    }
    for (const auto& word : words) ASSERT_EQ(Phonetics::codableLetters(word), expected(word)) << word;
}

TEST(PhoneticsSharedSymbols, GiveEachCharacterOneSymbolWhicheverCameBefore) {
    // Characters of two, three and four bytes, far more than are kept at hand, met in several orders.
    std::vector<std::string> characters;
    const auto addRange = [&](char32_t from, char32_t to) {
        for (char32_t cp = from; cp < to; ++cp) {
            std::string character;
            Text::appendCodePoint(character, cp);
            characters.push_back(character);
        }
    };
    addRange(0xC0, 0x250);
    addRange(0x391, 0x3A2);
    addRange(0x4E00, 0x4E80);
    addRange(0x1F600, 0x1F640);
    std::string all;
    for (const auto& character : characters) all += character;
    const auto symbols = Phonetics::sharedSymbols(all);
    ASSERT_TRUE(symbols.has_value());
    ASSERT_EQ(symbols->size(), characters.size());
    EXPECT_EQ(std::set<std::uint32_t>(symbols->begin(), symbols->end()).size(), characters.size());
    std::vector<std::size_t> order(characters.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 random(11);
    for (int pass = 0; pass < 3; ++pass) {
        std::shuffle(order.begin(), order.end(), random);
        for (const auto i : order)
            ASSERT_EQ(Phonetics::sharedSymbols(characters[i]), std::vector<std::uint32_t>{(*symbols)[i]}) << characters[i];
    }
    // Canonically equivalent characters share a symbol, whichever form came first.
    EXPECT_EQ(Phonetics::sharedSymbols("e\u0301\u00E9"), Phonetics::sharedSymbols("\u00E9e\u0301"));
    const auto equivalent = Phonetics::sharedSymbols("e\u0301\u00E9\u212AK\r\n");
    ASSERT_TRUE(equivalent.has_value());
    ASSERT_EQ(equivalent->size(), 5U);
    EXPECT_EQ((*equivalent)[0], (*equivalent)[1]);
    EXPECT_EQ((*equivalent)[2], (*equivalent)[3]);
    EXPECT_EQ((*equivalent)[4], 256U);
}

TEST(PhoneticsDoubleMetaphone, CodesAGeneratedCorpusAsBefore) {
    // FNV-1a over every word's primary and alternate key, each ended by a zero byte.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto mix = [&hash](std::string_view text) {
        for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        hash = hash * 0x100000001b3ull;
    };
    for (const std::string& word : generatedWords(20000)) {
        const Phonetics::Keys keys = Phonetics::doubleMetaphone(word);
        mix(keys.primary);
        mix(keys.alternate);
    }
    // Recorded from the coder before its rewrite for speed.
    EXPECT_EQ(hash, 0x7230c07a0e6131a3ull);
}

struct DistanceCase {
    std::string a;
    std::string b;
    int distance;
};

TEST(PhoneticsLevenshtein, CountsUserPerceivedCharacterEdits) {
    const std::vector<DistanceCase> cases{
        {"saturday", "sunday", 3},
        {"sunday", "saturday", 3},
        {"Kitten", "kitten", 1}, // case counts
        {"", "abc", 3},
        {"abc", "", 3},
        {"", "", 0},
        {"ab", "ba", 2}, // no transposition
        {"caf\u00E9", "cafe\u0301", 0}, // canonically equivalent characters are equal
        {"\u212A", "K", 0},             // the Kelvin sign is canonically a K
        {"cafe\u0301", "cafe", 1},      // e with its accent is one character
        {"\U0001F44D\U0001F3FD", "", 1},
        {"a\r\nb", "ab", 1},            // CR LF is one character
        {"\u00FCber", "uber", 1},
    };
    for (const DistanceCase& c : cases) EXPECT_EQ(Phonetics::levenshtein(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

TEST(PhoneticsSimilarity, IsOneMinusDistanceOverLongerLengthIgnoringCase) {
    EXPECT_DOUBLE_EQ(Phonetics::similarity("Kitten", "kitten"), 1.0);
    EXPECT_DOUBLE_EQ(Phonetics::similarity("", ""), 1.0);
    EXPECT_DOUBLE_EQ(Phonetics::similarity("abc", ""), 0.0);
    EXPECT_DOUBLE_EQ(Phonetics::similarity("Saturday", "sunday"), 1.0 - 3.0 / 8.0);
    EXPECT_DOUBLE_EQ(Phonetics::similarity("\u00C9COLE", "e\u0301cole"), 1.0); // Unicode case and canonical forms
    EXPECT_DOUBLE_EQ(Phonetics::similarity("cafe\u0301", "cafx"), 0.75);      // lengths in characters, not bytes
}

TEST(PhoneticsNearness, ComparesPrimaryKeysOnly) {
    EXPECT_TRUE(Phonetics::phoneticallyNear("Smith", "Smyth"));   // equal keys
    EXPECT_TRUE(Phonetics::phoneticallyNear("Thomas", "Tom"));    // TMS begins with TM
    EXPECT_TRUE(Phonetics::phoneticallyNear("Tom", "Thomas"));
    EXPECT_TRUE(Phonetics::phoneticallyNear("Bob", "Rob"));       // PP and RP: one edit
    EXPECT_FALSE(Phonetics::phoneticallyNear("Smith", "Schmidt")); // SM0 and XMT, though the alternates share XMT
    EXPECT_FALSE(Phonetics::phoneticallyNear("Smith", "123"));    // empty key
    EXPECT_FALSE(Phonetics::phoneticallyNear("123", "456"));
    EXPECT_FALSE(Phonetics::phoneticallyNear("Bob", "Robert"));   // PP and RPRT
}

} // namespace
