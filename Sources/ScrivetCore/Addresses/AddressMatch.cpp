/*
 * Scores a spoken address against an enrolled one in whole numbers, using 1000 as full agreement.
 * What depends on the spoken side alone is prepared once in a SpokenAddress, and score() then
 * checks the top-level domain and the label count before it spends time on the local part and the
 * host. A failed check returns early with a total of 0, keeping the parts filled so far.
 */
#include "ScrivetCore/Addresses/AddressMatch.hpp"

#include "ScrivetCore/Words/Phonetics.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet::AddressMatch {

namespace {

// The weights add up to 1000, so five full parts give exactly 1000. Dividing once at the end
// rounds down once: a local part of 750 with the rest full gives (375000 + 500000) / 1000 = 875.
std::int64_t weighted(std::int64_t joinedLocal, std::int64_t joinedMetaphone, std::int64_t domain,
                      std::int64_t tldExact, std::int64_t labelCount) {
    return (weightJoinedLocal * joinedLocal + weightJoinedMetaphone * joinedMetaphone + weightDomain * domain +
            weightTLDExact * tldExact + weightLabelCount * labelCount) /
           scale;
}

} // namespace

std::string Local::joined() const { return Text::join(components, ""); }

std::string Domain::tld() const { return labels.empty() ? std::string() : labels.back(); }

std::string Domain::host() const {
    if (labels.size() < 2) return {};
    return Text::join(std::vector<std::string>(labels.begin(), labels.end() - 1), ".");
}

std::int64_t Breakdown::compositional() const {
    return weighted(joinedLocal, joinedMetaphone, domain, tldExact, labelCount);
}

std::int64_t similarity(std::string_view a, std::string_view b) {
    if (a == b) return scale;
    // Unequal strings cannot both be empty, which keeps the divisor above zero.
    const auto n = static_cast<std::int64_t>(std::max(Text::graphemeCount(a), Text::graphemeCount(b)));
    // For "jon" and "john", one edit over four characters gives 250, so the similarity is 750.
    const std::int64_t r = Phonetics::levenshtein(a, b) * scale / n;
    return r >= scale ? 0 : scale - r;
}

std::int64_t metaphoneAgreement(std::string_view a, std::string_view b) {
    const auto p = Phonetics::doubleMetaphone(a).primary;
    if (p.empty()) return 0;
    return p == Phonetics::doubleMetaphone(b).primary ? scale : 0;
}

// Holds a reference to the given address, which must outlive this object. The metaphone is
// computed from joinedLocal, so joinedLocal must stay declared before it.
SpokenAddress::SpokenAddress(const Address& spoken)
    : address(spoken), tld(spoken.domain.tld()), joinedLocal(spoken.local.joined()),
      metaphone(Phonetics::doubleMetaphone(joinedLocal).primary), host(spoken.domain.host()) {}

Breakdown score(const Address& spoken, const Address& enrolled) { return score(SpokenAddress(spoken), enrolled); }

Breakdown score(const SpokenAddress& spoken, const Address& enrolled) {
    Breakdown b;
    const bool sameCount = spoken.address.domain.labels.size() == enrolled.domain.labels.size();
    if (spoken.tld != enrolled.domain.tld()) {
        b.labelCount = sameCount ? scale : 0;
        return b;
    }
    b.tldExact = scale;
    if (!sameCount) return b;
    b.labelCount = scale;
    const auto& sl = spoken.joinedLocal;
    const auto el = enrolled.local.joined();
    b.joinedLocal = similarity(sl, el);
    // As metaphoneAgreement(sl, el), with the spoken code made once.
    b.joinedMetaphone = !spoken.metaphone.empty() && spoken.metaphone == Phonetics::doubleMetaphone(el).primary ? scale : 0;
    b.domain = similarity(spoken.host, enrolled.domain.host());
    // Equal local parts pass even when they have no sound code; they then lose only the 150 points
    // of that part.
    const bool vetoed = sl != el && b.joinedMetaphone == 0;
    b.total = vetoed ? 0 : b.compositional();
    return b;
}

} // namespace scrivet::AddressMatch
