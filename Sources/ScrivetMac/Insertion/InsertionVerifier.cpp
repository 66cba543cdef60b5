#include "ScrivetMac/Insertion/InsertionVerifier.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

std::string InsertionVerifier::normalized(std::string_view text) {
    std::string out;
    bool pendingSpace = false;
    for (const std::string_view character : Text::graphemes(text)) {
        const auto first = Text::firstCodePoint(character);
        if (first && (Text::isWhiteSpace(*first) || Text::isNewline(*first))) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out += character;
    }
    return Text::nfc(out);
}

bool InsertionVerifier::pasteLanded(const std::optional<std::string>& pre,
                                    const std::vector<std::optional<std::string>>& posts, std::string_view inserted) {
    if (inserted.empty()) return false;
    const std::string needle = normalized(inserted);
    if (needle.empty()) return false;
    if (pre && Text::contains(normalized(*pre), needle)) return false;
    return std::any_of(posts.begin(), posts.end(), [&](const std::optional<std::string>& post) {
        return post && Text::contains(normalized(*post), needle);
    });
}

InsertionVerifier::Verdict InsertionVerifier::verdict(const std::optional<std::string>& pre,
                                                      const std::vector<Sample>& samples, std::string_view inserted,
                                                      bool landingSeen) {
    if (!pre || samples.empty() || inserted.empty()) return Verdict::noCatch;
    if (Text::contains(normalized(*pre), normalized(inserted))) return Verdict::noCatch;
    const auto anyFocus = [&](FocusMatch focus) {
        return std::any_of(samples.begin(), samples.end(), [&](const Sample& sample) { return sample.focus == focus; });
    };
    // Any change at all rules a phantom out: compared as texts, not normalized.
    const bool unchanged = std::all_of(samples.begin(), samples.end(), [&](const Sample& sample) {
        return sample.value && Text::canonicalEquals(*sample.value, *pre);
    });
    if (!unchanged) {
        // A field that kept the focus and ends up changed beyond its white space without ever showing
        // the text received something else: the paste delivered other contents (a clipboard the text
        // was no longer on).
        const auto& last = samples.back().value;
        const bool replaced = !landingSeen && last && normalized(*last) != normalized(*pre) &&
                              !pasteLanded(pre, {last}, inserted) && !anyFocus(FocusMatch::different);
        return replaced ? Verdict::changedWithoutText : Verdict::noCatch;
    }
    if (landingSeen) return Verdict::abstainedLanded;
    if (anyFocus(FocusMatch::different)) return Verdict::abstainedFocusMoved;
    if (anyFocus(FocusMatch::unknown)) return Verdict::abstainedFocusUnknown;
    return Verdict::phantom;
}

std::string_view toRaw(InsertionVerifier::Verdict verdict) {
    switch (verdict) {
    case InsertionVerifier::Verdict::phantom: return "phantom";
    case InsertionVerifier::Verdict::abstainedFocusMoved: return "abstainedFocusMoved";
    case InsertionVerifier::Verdict::abstainedFocusUnknown: return "abstainedFocusUnknown";
    case InsertionVerifier::Verdict::abstainedLanded: return "abstainedLanded";
    case InsertionVerifier::Verdict::noCatch: return "noCatch";
    case InsertionVerifier::Verdict::changedWithoutText: return "changedWithoutText";
    }
    return "noCatch";
}

} // namespace scrivet
