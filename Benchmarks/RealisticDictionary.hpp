/*
 * Generates dictionary entries from syllables, word lists and fixed name tables, then writes
 * meeting notes that mention those entries. realisticEntries draws the list, and englishTake and
 * germanTake fill sentence patterns with terms picked from a list their caller passes in. The
 * helpers advance the caller's generator by reference, so adding, removing or reordering a draw
 * changes what is drawn after it. misheard serves both sides: it supplies the mishearings recorded
 * in learned entries and the fresh ones spoken in the takes.
 */
#pragma once
// A realistic user dictionary and realistic takes for the benchmark programs: people, companies and
// places, CamelCase and versioned product names, acronyms and jargon, about 3 % accented names, about
// 2 % e-mail addresses, a quarter learned entries with recorded mishearings, one in eight with
// aliases (variants) and a few CJK entries. Everything is drawn from a fixed seed, so runs compare.

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/CommonWordsTable.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::bench {

// A constant rather than the clock's time, so that anything computed from the entries' ages does
// not vary with the day of the run.
inline const Date benchNow = Date{} + std::chrono::seconds(1'700'000'000);

// Made-up names from syllables of an onset, a vowel and a coda, so that grams and codes spread as
// in a real vocabulary of product names, people and jargon.
inline std::string madeUpWord(std::mt19937& random) {
    // The empty onset lets a syllable, and so a word, begin with its vowel.
    static const std::vector<std::string> onsets{"",  "b",  "br", "c",  "ch", "d",  "dr", "f",  "fl", "g",  "gr",
                                                 "h",  "j",  "k",  "kl", "l",  "m",  "n",  "p",  "pl", "qu", "r",
                                                 "s",  "sh", "sk", "st", "t",  "th", "tr", "v",  "w",  "z"};
    // No vowel is empty, so each syllable has at least one letter and word[0] below exists.
    static const std::vector<std::string> vowels{"a", "e", "i", "o", "u", "y", "ai", "ea", "ou", "io"};
    // The empty coda is listed three times to weight it: 3 of 14 draws leave the syllable open.
    static const std::vector<std::string> codas{"", "", "", "n", "r", "l", "s", "x", "m", "nd", "rt", "ck", "sh", "th"};
    std::uniform_int_distribution<std::size_t> count(2, 3);
    std::uniform_int_distribution<std::size_t> onset(0, onsets.size() - 1);
    std::uniform_int_distribution<std::size_t> vowel(0, vowels.size() - 1);
    std::uniform_int_distribution<std::size_t> coda(0, codas.size() - 1);
    std::string word;
    const auto n = count(random);
    for (std::size_t i = 0; i < n; ++i) word += onsets[onset(random)] + vowels[vowel(random)] + codas[coda(random)];
    // Onsets and vowels must stay lowercase ASCII for this shift to work: 'b' becomes 'B', and
    // with an empty onset "ai" becomes "Ai".
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// A common English word beyond the most frequent ones, capitalised.
inline std::string commonWord(std::mt19937& random) {
    // Both bounds are inclusive, so the table must hold at least 6,001 words.
    std::uniform_int_distribution<std::size_t> pick(300, 6000);
    std::string word(CommonWordsTable::words[pick(random)]);
    // Assumes that the table's words begin with a lowercase letter from a to z.
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// Takes a single draw and returns a reference into `items`, valid as long as the array is. N must
// be at least 1, since N - 1 would wrap around for an empty array.
template <std::size_t N>
const std::string_view& pickOf(std::mt19937& random, const std::array<std::string_view, N>& items) {
    return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

namespace names {
// The size is spelled out in each of these tables: a surplus name does not compile, but a missing
// one leaves an empty string that pickOf would hand out. Change the number together with the list.
inline constexpr std::array<std::string_view, 32> first{
    "James", "Maria", "Priya", "Daniel", "Aisha", "Liam", "Chen", "Olivia", "Mateo", "Hannah", "Ravi", "Grace",
    "Tomasz", "Yuki", "Noah", "Fatima", "Lucas", "Ingrid", "Omar", "Sofia", "Kwame", "Elena", "Arjun", "Chloe",
    "Dmitri", "Nadia", "Ethan", "Leila", "Marcus", "Anya", "Felix", "Rosa"};
inline constexpr std::array<std::string_view, 32> last{
    "Okafor", "Lindqvist", "Patel", "Nakamura", "Fitzgerald", "Kowalski", "Hernandez", "Abernathy", "Mbeki",
    "Rasmussen", "Delacroix", "Whitfield", "Takahashi", "Oyelaran", "Castellanos", "Brennan", "Szymanski",
    "Vanderberg", "Achterberg", "Iyer", "Montgomery", "Haverford", "Kuznetsov", "Adeyemi", "Thornbury",
    "Villanueva", "Ellison", "Marchetti", "Quintero", "Halvorsen", "Petrakis", "Gallagher"};
// Names with letters outside ASCII: the ones that keep the quick paths honest.
inline constexpr std::array<std::string_view, 24> accented{
    "Zoë",      "José",     "Núñez",     "Søren",   "Kjær",    "François", "Weiß",     "Çelik",
    "Müller",   "Björk",    "Renée",     "Ångström", "Dvořák", "Łukasz",   "Gonçalves", "Peña",
    "Jürgen",   "Håkon",    "Chloé",     "Ólafur",  "Straße",  "Bartók",   "Nørgaard", "Saïd"};
inline constexpr std::array<std::string_view, 16> company{
    "Labs", "Systems", "Analytics", "Partners", "Group", "Health", "Robotics", "Capital",
    "Logistics", "Foods", "Energy", "Studio", "Networks", "Bio", "Holdings", "Software"};
inline constexpr std::array<std::string_view, 12> place{
    "Street", "Park", "Bay", "Heights", "Valley", "Harbor", "Square", "Ridge", "Point", "Hill", "Lake", "Falls"};
inline constexpr std::array<std::string_view, 24> jargon{
    "kubectl", "idempotency", "autoscaler", "sharding", "webhook", "backfill", "runbook", "canary",
    "observability", "tokenizer", "embeddings", "upsert", "retrospective", "roadmap", "burndown", "linting",
    "monorepo", "hotfix", "failover", "throughput", "latency", "onboarding", "churn", "cohort"};
inline constexpr std::array<std::string_view, 12> cjk{
    "東京", "北京大学", "김민준", "さくら", "上海", "大阪", "서울", "田中", "王伟", "ソニー", "深圳", "한강"};
// The dot in each domain becomes a spoken "dot" when englishTake reads an address aloud.
inline constexpr std::array<std::string_view, 8> domains{
    "gmail.com", "outlook.com", "acme.io", "northwind.co", "fastmail.fm", "proton.me", "example.org", "lakeside.dev"};
} // namespace names

// A plausible mishearing: a vowel swapped, a letter doubled or dropped, or the word split in two.
inline std::string misheard(std::mt19937& random, std::string_view canonical) {
    std::string heard = Text::lowercased(canonical);
    // Under three bytes there is no inner position to change (for two, the range below would run
    // from 1 to 0), so an "h" is added instead: "qi" becomes "qih".
    if (heard.size() < 3) return heard + "h";
    // Positions are bytes, not characters, and leave out the first and the last one. A three-byte
    // word can change only at index 1.
    std::uniform_int_distribution<std::size_t> at(1, heard.size() - 2);
    const auto i = at(random);
    switch (random() % 4) {
    case 0:
        // Whatever ASCII character stands here is replaced, consonants included: "patel" at 2
        // gives "paeel". A byte of a multi-byte character is left alone, as overwriting it would
        // break the UTF-8.
        if (static_cast<unsigned char>(heard[i]) < 0x80) heard[i] = heard[i] == 'e' ? 'a' : 'e';
        break;
    case 1: heard.insert(i, 1, heard[i] < 0 ? 'h' : heard[i]); break;
    case 2:
        // Drops the character only if it and the one before it are ASCII: "patel" at 2 gives
        // "pael".
        if (static_cast<unsigned char>(heard[i]) < 0x80 && static_cast<unsigned char>(heard[i - 1]) < 0x80) heard.erase(i, 1);
        break;
    default:
        // Splits single words only: "patel" at 2 gives "pa tel", while a name that already has a
        // space stays whole.
        if (heard.find(' ') == std::string::npos && static_cast<unsigned char>(heard[i]) < 0x80) heard.insert(i, 1, ' ');
        break;
    }
    // When the guards above refuse the change, this is just the lowercased canonical, so callers
    // cannot count on a different spelling.
    return heard;
}

// `count` entries drawn from `seed`: the same count and seed give the same list.
inline std::vector<DictionaryEntry> realisticEntries(std::size_t count, std::uint32_t seed = 7) {
    // One generator runs through the whole list and `count` only ends the loop, so with the same
    // seed the 5,000-entry list is the beginning of the 50,000-entry one.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<DictionaryEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        DictionaryEntry::Fields fields;
        // The index keeps ids distinct even where two entries draw the same canonical, which short
        // acronyms easily do.
        fields.id = EntryID("bench:" + std::to_string(i));
        fields.createdAt = benchNow;
        fields.lastSeenAt = benchNow;
        // Drawn for each entry, also for the CJK ones that ignore it. The branches below compare
        // it with rising bounds, so a kind's share is the difference to the bound before: people
        // have 30 - 5 = 25 %.
        const int kind = percent(random);
        bool email = false;
        // Tested before `kind`, so these positions are fixed: 250, 750, 1250 and so on, ten in
        // 5,000 entries. The number appended (0, 1, 2...) keeps a repeated name distinct.
        if (i % 500 == 250) { // a few CJK entries
            fields.canonical = std::string(pickOf(random, names::cjk)) + std::to_string(i / 500);
        } else if (kind < 3) { // accented names (about 3 %)
            fields.canonical = random() % 2 == 0
                                   ? std::string(pickOf(random, names::accented)) + " " + madeUpWord(random)
                                   : madeUpWord(random) + " " + std::string(pickOf(random, names::accented));
        } else if (kind < 5) { // e-mail addresses (about 2 %)
            // Keeps aliases and recorded mishearings off addresses further down.
            email = true;
            fields.canonical = Text::lowercased(std::string(pickOf(random, names::first))) + "." +
                               Text::lowercased(madeUpWord(random)) + "@" + std::string(pickOf(random, names::domains));
            fields.authorityEvents = std::vector<std::string>{"addr:take-" + std::to_string(i)};
            fields.confirmations = 2;
        } else if (kind < 30) { // people
            // One in three pairs a listed first name with a made-up surname; the others pair a
            // made-up first name with a listed surname.
            fields.canonical = random() % 3 == 0 ? std::string(pickOf(random, names::first)) + " " + madeUpWord(random)
                                                 : madeUpWord(random) + " " + std::string(pickOf(random, names::last));
        } else if (kind < 45) { // companies
            fields.canonical = madeUpWord(random) + " " + std::string(pickOf(random, names::company));
        } else if (kind < 55) { // places
            fields.canonical = commonWord(random) + " " + std::string(pickOf(random, names::place));
        } else if (kind < 67) { // CamelCase products
            // Both parts come capitalised, so joining them without a space leaves the inner
            // capital.
            fields.canonical = madeUpWord(random) + commonWord(random);
        } else if (kind < 75) { // versioned products
            // Versions run from 0.0 to 11.9.
            fields.canonical = madeUpWord(random) + " " + std::to_string(random() % 12) + "." + std::to_string(random() % 10);
        } else if (kind < 83) { // acronyms
            std::string acronym;
            // Two to four letters; one acronym in three also gets a digit below.
            const auto letters = 2 + random() % 3;
            for (std::size_t k = 0; k < letters; ++k) acronym += static_cast<char>('A' + random() % 26);
            fields.canonical = acronym + (random() % 3 == 0 ? std::to_string(random() % 10) : "");
        } else if (kind < 88) { // jargon with a project prefix
            fields.canonical = Text::lowercased(madeUpWord(random)) + "-" + std::string(pickOf(random, names::jargon));
        } else { // single made-up terms
            fields.canonical = madeUpWord(random);
        }
        // Index 3 modulo 8 is 3 modulo 4, so an entry with aliases is never one of the learned
        // ones below (1 modulo 4). The CJK positions are all 2 modulo 4 and get neither.
        if (!email && i % 8 == 3) {
            fields.variants.push_back(Text::lowercased(fields.canonical));
            // Half of the aliased entries also get an alias unrelated to the canonical's spelling.
            if (random() % 2 == 0) fields.variants.push_back(madeUpWord(random));
        }
        if (!email && i % 4 == 1) {
            fields.provenance = EntryProvenance::learned;
            // Seven steps from 0.6 to 0.9.
            fields.score = 0.6 + 0.05 * static_cast<double>(random() % 7);
            // A learned entry has at least one confusion; englishTake relies on that when it reads
            // the first one.
            std::vector<DictionaryEntry::Confusion> confusions{{misheard(random, fields.canonical), 2, benchNow}};
            if (random() % 3 == 0) confusions.push_back({misheard(random, fields.canonical), 1, benchNow});
            fields.confusions = std::move(confusions);
        }
        entries.emplace_back(std::move(fields));
    }
    return entries;
}

// A 300-word English take: someone dictating meeting notes, naming a dozen terms of the dictionary
// (spelled right, misheard as recorded, or slightly off) and spelling out one enrolled address.
// `biased` is what a pass biased towards the named terms would have heard.
struct Take {
    // Both texts hold the same sentences in the same order and differ only where a term or the
    // address is named.
    std::string unbiased;
    std::string biased;
};

// Adds whole sentences until at least `words` words are reached, so a take usually runs somewhat
// over. With `words` at 0 both texts are empty.
inline Take englishTake(const std::vector<DictionaryEntry>& entries, std::size_t words = 300, std::uint32_t seed = 11) {
    static constexpr std::array<std::string_view, 24> sentences{
        "so the main thing from this morning is that {} wants the numbers before Friday",
        "I talked to {} about the rollout and they think we can ship it next week",
        "can you remind me to send the deck to {} after lunch",
        "the review with {} went well but we still need to sort out the budget",
        "we should move the launch because {} is not ready yet",
        "let's also check whether the contract with {} covers the support hours",
        "honestly I think the team did a great job on the last sprint",
        "the dashboard is still slow and {} keeps timing out on the big reports",
        "please add a note that {} asked for a follow up call on Tuesday",
        "we agreed to keep the current pricing for now and revisit it in March",
        "the new hire starts on Monday and will sit with {} for the first two weeks",
        "I need to book flights for the offsite and check the hotel near {}",
        "remember that the quarterly report goes out at the end of the month",
        "there was a question about {} that nobody could answer so I will find out",
        "the customer said the export to {} lost some rows again",
        "we need a decision on hiring before the next planning meeting",
        "tell {} that the invoice was paid yesterday",
        "the migration to {} is about half done and looks stable",
        "I would like to get feedback from {} on the draft before we send it",
        "overall it was a productive week and I am happy with where we landed",
        "the legal team still has to review the terms from {}",
        "we lost two days because the build broke after the update to {}",
        "make sure the summary mentions {} and the open risks",
        "the demo for {} is scheduled for Thursday afternoon"};
    std::mt19937 random(seed);
    // Points into `entries`, which stays unchanged during the call. Addresses are left out because
    // they are spoken in a sentence of their own.
    std::vector<const DictionaryEntry*> usable;
    for (const auto& entry : entries)
        if (entry.canonical.find('@') == std::string::npos) usable.push_back(&entry);
    // Stays null when the list has no address, and the take then goes without that sentence.
    const DictionaryEntry* address = nullptr;
    for (const auto& entry : entries)
        if (entry.canonical.find('@') != std::string::npos) {
            address = &entry;
            break;
        }
    Take take;
    std::size_t count = 0;
    std::size_t sentence = 0;
    const auto append = [&](std::string& to, std::string_view text) {
        if (!to.empty()) to += ' ';
        to += text;
    };
    while (count < words) {
        // The patterns come in order and start over after the 24th. `sentence` is already advanced
        // here, so below it is the number of sentences begun, not this pattern's index.
        const auto& pattern = sentences[sentence++ % sentences.size()];
        std::string heard(pattern);
        std::string biased(pattern);
        // Replaces a single placeholder, so a pattern may hold at most one. Patterns without one
        // read the same in both texts.
        if (const auto at = heard.find("{}"); at != std::string::npos) {
            // An empty dictionary still gives a full take, with a neutral phrase in place of the
            // term.
            if (usable.empty()) {
                heard.replace(at, 2, "the vendor");
                biased.replace(at, 2, "the vendor");
            } else {
                const auto& entry = *usable[random() % usable.size()];
                std::string said = entry.canonical;
                // An entry with confusions is said as recorded half the time and freshly misheard
                // in a third of the rest: 1/2 + 1/6 leaves 1/3 in the canonical spelling. Without
                // confusions, 2/3 keep it. A confusions list that is present must not be empty,
                // because front() is read unchecked.
                if (entry.confusions && random() % 2 == 0) said = entry.confusions->front().heard;
                else if (random() % 3 == 0) said = misheard(random, entry.canonical);
                heard.replace(at, 2, said);
                biased.replace(at, 2, entry.canonical);
            }
        }
        // A sentence ends with a full stop, and the first word is capitalised.
        heard = Text::capitalizedFirst(heard) + ".";
        biased = Text::capitalizedFirst(biased) + ".";
        append(take.unbiased, heard);
        append(take.biased, biased);
        // Words are counted in the unbiased text as spaces plus one, so a term misheard as two
        // words counts twice.
        count += static_cast<std::size_t>(std::count(heard.begin(), heard.end(), ' ')) + 1;
        // True once per take, after the ninth sentence, since `sentence` never goes back. A take
        // that reaches its word count earlier has no address.
        if (address && sentence == 9) {
            // The address spoken out: "james dot okafor at gmail dot com".
            const auto& canonical = address->canonical;
            const auto at = canonical.find('@');
            std::string spoken = "and my email is " + canonical.substr(0, at) + " at " + canonical.substr(at + 1);
            // The search resumes at the inserted " dot ", which contains no full stop, so the loop
            // moves on and ends. The sentence's own full stop is added only afterwards and is not
            // spelled out.
            for (std::size_t p = 0; (p = spoken.find('.', p)) != std::string::npos;) spoken.replace(p, 1, " dot ");
            append(take.unbiased, spoken + ".");
            append(take.biased, "and my email is " + canonical + ".");
            // For "and my email is priya dot brando at acme dot io" this adds 10 + 1 = 11 words.
            count += static_cast<std::size_t>(std::count(spoken.begin(), spoken.end(), ' ')) + 1;
        }
    }
    return take;
}

// A take in German, for the orthographic hints of a language other than English: the same notes,
// naming terms of the dictionary in their written form or slightly off.
inline std::string germanTake(const std::vector<DictionaryEntry>& entries, std::size_t words = 300, std::uint32_t seed = 13) {
    // As in englishTake, each pattern holds at most one placeholder, and the list repeats when the
    // take is longer.
    static constexpr std::array<std::string_view, 16> sentences{
        "also das Wichtigste von heute Morgen ist dass {} die Zahlen vor Freitag haben möchte",
        "ich habe mit {} über die Einführung gesprochen und wir können nächste Woche liefern",
        "bitte erinnere mich daran die Präsentation nach dem Mittagessen an {} zu schicken",
        "die Besprechung mit {} lief gut aber das Budget müssen wir noch klären",
        "wir sollten den Start verschieben weil {} noch nicht fertig ist",
        "ehrlich gesagt hat das Team im letzten Sprint großartige Arbeit geleistet",
        "das Dashboard ist immer noch langsam und {} bricht bei großen Berichten ab",
        "wir haben vereinbart die Preise vorerst beizubehalten und im März neu zu prüfen",
        "die neue Kollegin fängt am Montag an und sitzt die ersten zwei Wochen bei {}",
        "denk daran dass der Quartalsbericht Ende des Monats verschickt wird",
        "der Kunde sagt dass beim Export nach {} wieder Zeilen verloren gingen",
        "sag {} bitte dass die Rechnung gestern bezahlt wurde",
        "die Migration zu {} ist etwa zur Hälfte fertig und läuft stabil",
        "die Rechtsabteilung muss die Bedingungen von {} noch prüfen",
        "insgesamt war es eine produktive Woche und ich bin zufrieden",
        "die Vorführung für {} ist für Donnerstagnachmittag geplant"};
    std::mt19937 random(seed);
    std::vector<const DictionaryEntry*> usable;
    for (const auto& entry : entries)
        if (entry.canonical.find('@') == std::string::npos) usable.push_back(&entry);
    std::string take;
    std::size_t count = 0;
    for (std::size_t sentence = 0; count < words; ++sentence) {
        std::string text(sentences[sentence % sentences.size()]);
        if (const auto at = text.find("{}"); at != std::string::npos) {
            // Stands in for the term when the dictionary has none to offer.
            std::string said = "dem Anbieter";
            if (!usable.empty()) {
                const auto& entry = *usable[random() % usable.size()];
                // One term in three is freshly misheard; unlike englishTake, this ignores the
                // mishearings recorded in the entry.
                said = random() % 3 == 0 ? misheard(random, entry.canonical) : entry.canonical;
            }
            text.replace(at, 2, said);
        }
        text = Text::capitalizedFirst(text) + ".";
        if (!take.empty()) take += ' ';
        take += text;
        // Counted after the term is filled in, so terms of several words bring the end of the loop
        // closer.
        count += static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
    }
    return take;
}

} // namespace scrivet::bench
