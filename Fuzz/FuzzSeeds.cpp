// Writes the seed corpus of every fuzz target: files as the library itself writes them (the user
// dictionary, the delete ledger, the address-win ledger, a destination context, dates), response
// bodies as servers send them, and texts of several scripts. The corpus is committed under
// Fuzz/Corpus/<target>/; run this again when a file form changes:
//
//   build/clang/bin/FuzzSeeds Fuzz/Corpus

#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"
#include "ScrivetCore/Dictionary/DictionaryDeleteLedgerFile.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Model/DestinationContext.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

using namespace scrivet;

namespace {

// Set once by main; write resolves each target folder against it, so a relative argument is taken
// from the working directory.
std::filesystem::path root;

// Puts one seed at root/target/name and makes the folder on demand. A rerun replaces a seed of the
// same name, but one that has been renamed or dropped in main stays on disk until it is deleted by
// hand.
void write(std::string_view target, std::string_view name, std::string_view bytes) {
    const auto folder = root / target;
    std::filesystem::create_directories(folder);
    // Binary mode keeps CR, LF and invalid bytes exactly as given; the stream seeds depend on
    // their mixed line ends.
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state as well, so this one test after the write
    // covers both. Nothing in main catches the exception, so it ends the program.
    if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

// The control bytes of the stream targets, then the body.
std::string withPrefix(std::initializer_list<unsigned char> prefix, std::string_view body) {
    // Each control byte keeps its bit pattern as a char: 255 is stored as the byte FF, which a
    // target reading unsigned bytes sees as 255 again.
    std::string bytes(prefix.begin(), prefix.end());
    return bytes + std::string(body);
}

// A fixed base, so the dates in the seeds do not depend on when the program runs.
const Date t0 = Date{} + std::chrono::seconds(1'700'000'000);

// Takes fractions and negative offsets: after(0.25) is 250 ms past t0, after(-5) is five seconds
// before it. The cast brings the floating-point seconds to the tick of Date.
Date after(double seconds) {
    return t0 + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

// The small form holds two manual entries. The large form adds two more manual ones, a learned one
// and an imported one to the same dictionary, so a change to the first two alters both seeds.
std::string dictionaryFile(bool large) {
    ManualClock clock(t0);
    UserDictionary dictionary;
    dictionary.addManual("Zoë Ångström", {"zoe angstrom"}, false, clock);
    dictionary.addManual("jean-luc@exemple.fr", {}, true, clock);
    if (large) {
        // Later additions are handed a clock that reads t0 + 1.5 s, a time with a fraction of a
        // second, unlike t0 itself.
        clock.advance(std::chrono::milliseconds(1500));
        dictionary.addManual("Kubernetes", {"cooper netties", "cube an eighties"}, false, clock);
        dictionary.addManual("Atlas 2 Pro", {}, false, clock);
        // addManual takes no provenance, score or counts, so this entry is built field by field
        // and stored through upsert. Designated initializers must follow the order in which the
        // struct declares its fields.
        DictionaryEntry learned({.canonical = "Nguyễn",
                                 .variants = {"win"},
                                 .provenance = EntryProvenance::learned,
                                 .score = 0.62,
                                 .confirmations = 3,
                                 .reverts = 1,
                                 .createdAt = t0,
                                 .lastSeenAt = after(86'400.25),
                                 .confusions = std::vector<DictionaryEntry::Confusion>{{"win", 2, after(3600.5)},
                                                                                       {"new yen", 1, after(7200)}},
                                 .learningPolicy = "contextual",
                                 .authorityEvents = std::vector<std::string>{"edit:take-7", "edit:take-9"}});
        dictionary.upsert(learned);
        // Created before t0 and last seen after it; the fields left out keep their defaults, in
        // contrast to the filled entry above.
        dictionary.upsert(DictionaryEntry({.canonical = "GPT-4o",
                                           .provenance = EntryProvenance::imported,
                                           .createdAt = after(-5),
                                           .lastSeenAt = after(10)}));
    }
    return dictionary.encoded();
}

// The callback stands where a disk writer would, so nothing is written to "ledger.json". It copies
// the bytes because a view need not outlive the call.
std::string deleteLedgerFile(const std::vector<std::string>& ids) {
    std::string written;
    DictionaryDeleteLedgerFile::persist(ids, "owner-1", "ledger.json",
                                        [&](std::string_view bytes, const std::filesystem::path&) { written = bytes; });
    return written;
}

// The count is only compared with 1: a value of 1 gives one win, anything larger gives all three.
// The second win repeats the first address in lower case, under another event and a minute later.
std::string addressWinsFile(int records) {
    AddressWinLedger ledger;
    ledger.record("Jean-Luc@Exemple.fr", AddressWinLedger::eventID("take-1"), t0);
    if (records > 1) {
        ledger.record("jean-luc@exemple.fr", AddressWinLedger::eventID("take-2"), after(60));
        ledger.record("zoë@example.com", AddressWinLedger::eventID("take-3"), after(120));
    }
    return dumpJson(Json(ledger));
}

// All five parameters have the same type, so swapped arguments would still compile; note that the
// text comes before the title.
std::string contextFile(std::string_view bundle, std::string_view app, std::string_view role, std::string_view text,
                        std::string_view title) {
    return dumpJson(Json(DestinationContext::classify(bundle, app, role, std::nullopt, text, title)));
}

// The key becomes the file name. "decomposed" uses base letters with combining marks, such as A
// followed by U+030A. "invalid" holds a lone lead byte, FF FE and a three-byte sequence cut after
// two; its length of 20 must match the literal, since a larger one would read past its end.
const std::map<std::string, std::string> texts = {
    {"ascii", "Send the report to Anna by Friday, please.\r\nThanks!"},
    {"accents", "Zoë Ångström met Nguyễn in Škofja Loka."},
    {"decomposed", "Zoe\u0308 A\u030Angstro\u0308m, Nguye\u0302\u0303n"},
    {"emoji", "ok \U0001F44D\U0001F3FD \U0001F469\u200D\U0001F4BB \U0001F1EB\U0001F1F7 done"},
    {"scripts", "\u041F\u0440\u0438\u0432\u0435\u0442 \u4F60\u597D \uD55C\uAD6D\uC5B4 \u0645\u0631\u062D\u0628\u0627 \u0928\u092E\u0938\u094D\u0924\u0947"},
    {"punctuation", "\u201CWell\u2014it's fine,\u201D she said; (GPT-4o) costs $20/month\u2026 'quoted' -dash-"},
    {"invalid", std::string("caf\xC3\xA9 \xC3 \xFF\xFE mid\xE2\x82 end", 20)},
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: FuzzSeeds <corpus folder>\n");
        return 2;
    }
    // Has to come before the first write: with an empty root the seeds would land directly under
    // the working directory.
    root = argv[1];

    const auto small = dictionaryFile(false);
    const auto large = dictionaryFile(true);
    write("UserDictionaryFuzz", "empty.json", UserDictionary().encoded());
    write("UserDictionaryFuzz", "manual.json", small);
    write("UserDictionaryFuzz", "mixed.json", large);

    write("DeleteLedgerFuzz", "one.json", deleteLedgerFile({"manual:zoe"}));
    write("DeleteLedgerFuzz", "several.json", deleteLedgerFile({"learned:nguyễn", "manual:gpt-4o", "manual:atlas 2 pro"}));
    write("DeleteLedgerFuzz", "empty.json", deleteLedgerFile({}));

    const auto wins = addressWinsFile(3);
    write("AddressWinLedgerFuzz", "empty.json", dumpJson(Json(AddressWinLedger::empty())));
    write("AddressWinLedgerFuzz", "one.json", addressWinsFile(1));
    write("AddressWinLedgerFuzz", "several.json", wins);

    const auto mail = contextFile("org.mozilla.thunderbird", "Thunderbird", "AXTextArea", "Hi Anna,\nthe report",
                                  "Write: Report — Thunderbird");
    write("DestinationContextFuzz", "mail-app.json", mail);
    write("DestinationContextFuzz", "code.json",
          contextFile("com.microsoft.VSCode", "Code", "AXTextArea", "int main() {", "main.cpp — Scrivet"));
    write("DestinationContextFuzz", "unknown.json", contextFile("", "", "AXTextField", "", ""));

    write("JsonFuzz", "dictionary.json", large);
    write("JsonFuzz", "address-wins.json", wins);
    write("JsonFuzz", "context.json", mail);
    // Covers the number kinds apart: the unsigned value is the largest of 64 bits and does not fit
    // a signed integer, and 3.0 is a floating-point number with a whole value.
    write("JsonFuzz", "fields.json",
          dumpJson(Json{{"string", "Zoë"},
                        {"integer", -42},
                        {"unsigned", 18446744073709551615ull},
                        {"number", 0.1},
                        {"whole", 3.0},
                        {"date", Iso8601::formatFractional(after(0.25))},
                        {"null", nullptr},
                        {"nested", Json{{"flag", true}, {"list", Json::array({1, "two", 3.5})}}}},
                   true));

    write("Iso8601Fuzz", "whole.txt", Iso8601::format(t0));
    write("Iso8601Fuzz", "fractional.txt", Iso8601::formatFractional(after(0.25)));
    // Written by hand because the library's own forms stop at milliseconds: this has nine fraction
    // digits and an offset, and names the instant 05:37:11.123456789 UTC.
    write("Iso8601Fuzz", "offset.txt", "2026-12-12T07:37:11.123456789+02:00");
    write("Iso8601Fuzz", "early.txt", Iso8601::format(Date{} - std::chrono::hours(24 * 365 * 290)));

    const std::string events = "event: partial\ndata: {\"text\":\"Zoë\"}\n\n: keep-alive\r\ndata: [DONE]\r\n\r\n";
    const std::string lines = "first line\rsecond\r\nthird\n\nlast without end";
    write("LineSplitterFuzz", "events", withPrefix({64, 7}, events));
    write("LineSplitterFuzz", "mixed-ends", withPrefix({16, 3}, lines));
    write("LineSplitterFuzz", "over-limit", withPrefix({8, 1}, lines));

    // The prefix is reader, line limit, body limit in steps of 16, and cut. Here that means
    // reading by lines of at most 64 bytes, a body of at most 256, and pieces of 0 to 6 bytes.
    write("HttpResponseStreamFuzz", "events-lines", withPrefix({0, 64, 16, 5}, events));
    write("HttpResponseStreamFuzz", "json-whole", withPrefix({1, 32, 64, 17}, mail));
    // Same body and reader as the seed before, but the limit falls from 64 * 16 = 1024 bytes to 2
    // * 16 = 32.
    write("HttpResponseStreamFuzz", "json-over-limit", withPrefix({1, 32, 2, 9}, mail));
    // Reader 2 cancels after data[3] % 8 lines, here 2; the same byte makes the pieces at most 3
    // bytes long.
    write("HttpResponseStreamFuzz", "lines-cancelled", withPrefix({2, 255, 255, 2}, lines));

    for (const auto& [name, text] : texts) {
        write("TextFuzz", name + ".txt", text);
        write("TokenizerFuzz", name + ".txt", text);
    }
    return 0;
}
