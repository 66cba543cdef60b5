/*
 * Prepares stored facts for display: sorted into titled groups, with badges, tooltips, short dates
 * and text freed of the spelling marker. `displayText` and `sanitizedForSave` share `findMarker`,
 * so what counts as a marker is the same for showing and saving. The functions keep no state
 * between calls, but sorting and date labels follow ICU's default locale at the time of the call.
 */
#include "ScrivetCore/Dashboard/FactsPresentation.hpp"

#include "ScrivetCore/Dashboard/HorizontalSpace.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace scrivet::FactsPresentation {

namespace {

// Must stay lower-case ASCII: `findMarker` folds only the searched text and compares each code
// point with one byte of this string.
constexpr std::string_view marker = "(spelling unconfirmed)";

struct GroupRow {
    std::string_view key;
    std::string_view title;
};
// Row order is the order of the groups on output. A fact whose status matches no key here appears
// in no group.
constexpr std::array<GroupRow, 3> groupTable{{
    {"pinned", "Added or confirmed by you"},
    {"active", "Learned from your dictations"},
    {"proposed", "Still confirming \u2014 not used yet"},
}};

std::size_t categoryRank(std::string_view category) {
    const auto it = std::find(categoryOrder.begin(), categoryOrder.end(), category);
    return static_cast<std::size_t>(it - categoryOrder.begin()); // 6 when not listed
}

// The byte range of the first marker at or after `from`, compared code point by code point under
// simple case folding (no locale).
std::optional<std::pair<std::size_t, std::size_t>> findMarker(std::string_view text, std::size_t from) {
    // On return `at` lies just past the last matched code point, so the range may be longer than
    // the marker's 22 bytes: a long s (U+017F) folds to "s" but takes two bytes. A failed attempt
    // moves `start` on by a whole code point, never into the middle of one.
    for (std::size_t start = from; start < text.size();) {
        std::size_t at = start;
        std::size_t matched = 0;
        while (matched < marker.size() && at < text.size()) {
            const auto cp = Text::decodeAt(text, at);
            if (u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT) != static_cast<UChar32>(marker[matched])) break;
            ++matched;
        }
        if (matched == marker.size()) return std::pair{start, at};
        Text::decodeAt(text, start);
    }
    return std::nullopt;
}


// Null when ICU cannot build the format. Parser and formatter must share one time zone: midnight
// UTC of 5 March formatted in a zone west of it would read as 4 March. The format takes ownership
// of the zone passed to `adoptTimeZone`.
std::unique_ptr<icu::SimpleDateFormat> dateFormat(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern, -1, US_INV), icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) return nullptr;
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString("UTC", -1, US_INV)));
    return format;
}

} // namespace

std::vector<Group> groups(const std::vector<UserFact>& facts) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    // Without a collator the sort below falls back to a case-insensitive code point comparison
    // instead of failing.
    if (U_FAILURE(status)) collator.reset();
    else collator->setStrength(icu::Collator::SECONDARY); // letter case ignored, accents not

    std::vector<Group> out;
    for (const auto& row : groupTable) {
        struct Keyed {
            std::size_t rank;
            icu::UnicodeString text;
            // Points into the caller's `facts`, which outlives the sort; the facts are copied only
            // once their order is settled.
            const UserFact* fact;
        };
        std::vector<Keyed> keyed;
        for (const auto& fact : facts)
            if (fact.status == row.key)
                keyed.push_back({categoryRank(fact.category), icu::UnicodeString::fromUTF8(fact.fact), &fact});
        if (keyed.empty()) continue;
        // Category rank decides first, then the text; the stable sort leaves facts that tie on
        // both in their input order.
        std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
            if (a.rank != b.rank) return a.rank < b.rank;
            if (!collator) return a.text.caseCompare(b.text, U_FOLD_CASE_DEFAULT) < 0;
            UErrorCode compareStatus = U_ZERO_ERROR;
            return collator->compare(a.text, b.text, compareStatus) == UCOL_LESS;
        });
        Group group{std::string(row.key), std::string(row.title), {}};
        group.facts.reserve(keyed.size());
        for (const auto& k : keyed) group.facts.push_back(*k.fact);
        out.push_back(std::move(group));
    }
    return out;
}

std::string verifiedTooltip(std::int64_t count) {
    if (count < 2) return "Verified against your dictations";
    return "Verified " + std::to_string(count) + " times against your dictations";
}

Badge badge(const UserFact& fact) {
    if (fact.status == "pinned") return {"Pinned", "pin.fill"};
    // A confidence of 3 gives "Verified ×3", while 1 or less gives plain "Verified". Any status
    // other than pinned or active ends up as "Confirming".
    if (fact.status == "active")
        return {fact.confidence < 2 ? std::string("Verified") : "Verified \u00D7" + std::to_string(fact.confidence),
                "checkmark.seal"};
    return {"Confirming", "sparkles"};
}

std::string sanitizedForSave(std::string_view text) {
    std::string out(text);
    // A deletion can join its neighbours into a new marker only within one marker's length before
    // it, so the search resumes there rather than from the start.
    std::size_t from = 0;
    while (auto found = findMarker(out, from)) {
        out.erase(found->first, found->second - found->first);
        from = found->first;
        // Steps back at most 21 code points, skipping UTF-8 continuation bytes so the search
        // restarts on a character boundary. In "(spell(spelling unconfirmed)ing unconfirmed)" the
        // inner marker goes first, `from` returns from 6 to 0, and the newly joined marker is
        // found too.
        for (std::size_t back = 0; back + 1 < marker.size() && from > 0; ++back) {
            do --from;
            while (from > 0 && (static_cast<unsigned char>(out[from]) & 0xC0) == 0x80);
        }
    }
    // Removing a marker between two words leaves two spaces, which become one. A single tab or
    // line break is left as it is, but a run of two or more becomes a space.
    static const Text::Regex whiteSpaceRun("\\s{2,}");
    out = whiteSpaceRun.replaceAllLiteral(out, " ");
    return Text::trimmed(out, isHorizontalSpace);
}

DisplayText displayText(std::string_view text) {
    // Text without a marker is returned untouched, including its runs of white space.
    if (!findMarker(text, 0)) return {std::string(text), false};
    auto sanitized = sanitizedForSave(text);
    // A fact made up of nothing but the marker would show as a blank row, so its original text is
    // shown instead.
    if (sanitized.empty()) return {std::string(text), true};
    return {std::move(sanitized), true};
}

std::optional<std::string> shortDate(const std::optional<std::string>& text) {
    // Only the first ten characters count, so "2024-03-05T10:00:00Z" is read as "2024-03-05" and
    // gives "Mar 5" in an English locale.
    if (!text || Text::graphemeCount(*text) < 10) return std::nullopt;
    const auto day = icu::UnicodeString::fromUTF8(Text::graphemePrefix(*text, 10));
    const auto parser = dateFormat("yyyy-MM-dd");
    const auto formatter = dateFormat("MMM d");
    if (!parser || !formatter) return std::nullopt;
    // A lenient parser would roll "2024-02-31" over to 2 March; strict parsing rejects it.
    parser->setLenient(false);
    icu::ParsePosition position(0);
    const UDate date = parser->parse(day, position);
    // The parser may stop early without an error, so all ten characters must also have been
    // consumed.
    if (position.getErrorIndex() >= 0 || position.getIndex() != day.length()) return std::nullopt;
    icu::UnicodeString label;
    formatter->format(date, label);
    std::string out;
    label.toUTF8String(out);
    return out;
}

} // namespace scrivet::FactsPresentation
