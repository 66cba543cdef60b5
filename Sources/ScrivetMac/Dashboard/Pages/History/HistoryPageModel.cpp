/*
 * Works out what the history page shows and which recording a row plays. A search text is
 * normalised once and looked for in lower-cased copies of the takes' texts, giving positions into
 * the store's list; the kind of content then follows from two counts. One flag keeps refreshes
 * from overlapping. A recording is looked for source by source, and each path either calls the
 * completion or hands it on to `ensureClip`.
 */
#include "ScrivetMac/Dashboard/Pages/History/HistoryPage.hpp"

#include "ScrivetMac/Dashboard/DashboardActions.hpp"

#include "ScrivetCore/Store/AudioArchive.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

namespace {

// Tab is a control character, not a space separator, so it needs its own test; a no-break space is
// already covered by the category.
bool isBlankOrTab(char32_t cp) {
    return cp == U'\t' || Text::generalCategory(cp) == Text::GeneralCategory::spaceSeparator;
}

bool holds(std::string_view text, std::string_view query) {
    return Text::lowercased(text).find(query) != std::string::npos;
}

} // namespace

std::string historyQuery(std::string_view search) { return Text::lowercased(Text::trimmed(search, &isBlankOrTab)); }

std::vector<std::size_t> filtered(const std::vector<HistoryItem>& history, std::string_view search) {
    const auto query = historyQuery(search);
    std::vector<std::size_t> shown;
    shown.reserve(history.size());
    for (std::size_t i = 0; i < history.size(); ++i) {
        const auto& item = history[i];
        if (query.empty() || holds(item.cleaned, query) || holds(item.raw, query)) shown.push_back(i);
    }
    return shown;
}

std::string HistoryPageModel::noResultsText() const { return "No Results for \u201C" + search + "\u201D"; }

HistoryContent HistoryPageModel::content(std::size_t historyCount, std::size_t shownCount) {
    if (historyCount == 0) return HistoryContent::empty;
    return shownCount == 0 ? HistoryContent::noResults : HistoryContent::list;
}

bool HistoryPageModel::beginRefresh() {
    if (isRefreshing) return false;
    isRefreshing = true;
    return true;
}

bool playingRowGone(const std::optional<Uuid>& current, const std::vector<HistoryItem>& history) {
    if (!current) return false;
    return std::none_of(history.begin(), history.end(), [&](const HistoryItem& item) { return item.id == *current; });
}

void resolveAudio(const HistoryItem& item, const HistoryAudioSources& sources, HistoryAudioSources::ClipCompletion done) {
    if (auto cached = cachedRecording(sources.audio, item)) return done(std::move(cached->file));
    if (item.isDurabilityEvictionProtected() && item.durabilityTakeID && sources.durableAudioURL) {
        // An empty result does not end the search: it falls through to `ensureClip`, and `done` is
        // still unmoved then.
        if (auto copy = sources.durableAudioURL(*item.durabilityTakeID)) return done(std::move(copy));
    }
    if (sources.ensureClip) return sources.ensureClip(item, std::move(done));
    done(std::nullopt);
}

} // namespace scrivet
