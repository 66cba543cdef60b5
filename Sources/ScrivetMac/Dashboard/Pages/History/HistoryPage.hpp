#pragma once
// The history page: the store's takes, newest first, searched by their cleaned text and then their raw
// transcript; a refresh with the account's other devices; "Clear all" after a confirmation; one row per
// take (HistoryRow.hpp) and the one player the rows share (HistoryAudioPlayer.hpp).
//
// The model here has no Qt: the search, the refresh flag, the confirmation, the look of the toolbar
// and content, and the choice of a row's recording. The page (HistoryPage.cpp) keeps it with the rows'
// models, and draws it with HistoryPageView.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

#include "ScrivetCore/Store/HistoryItem.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivet {

class AudioArchive;

// The search text as the rows are matched with it: space separators and tabs (not line breaks)
// trimmed from both ends, then lower-cased without a locale.
std::string historyQuery(std::string_view search);

// The positions in `history` of the rows a search shows, in the store's order: every row for a blank
// query; else the rows whose cleaned text, or failing that whose raw text, lower-cased, holds the query.
std::vector<std::size_t> filtered(const std::vector<HistoryItem>& history, std::string_view search);

// What the page's content shows.
enum class HistoryContent {
    empty,     // no takes: "No dictations yet", no toolbar
    noResults, // takes, none matching: the search's no-results view under the toolbar
    list,      // the matching rows
};

struct HistoryPageModel {
    static constexpr DashboardSection section = DashboardSection::history;
    static constexpr const char* emptyTitle = "No dictations yet";
    static constexpr const char* searchPlaceholder = "Search dictations";
    static constexpr const char* refreshHelp = "Sync history, clips, dictionary, and usage from your other devices";
    static constexpr const char* refreshLabel = "Refresh";
    static constexpr const char* clearAllTitle = "Clear all";
    static constexpr const char* clearAllQuestion = "Delete every dictation on all your devices?";
    static constexpr const char* clearAllDetail = "This can't be undone.";
    static constexpr const char* clearAllConfirm = "Delete All";
    static constexpr const char* clearAllCancel = "Cancel";

    std::string search;
    bool isRefreshing = false;
    bool confirmingClear = false; // the clear-all question is up
    bool canRefresh = true;       // a refresh function was given

    // The search text's no-results line ("No Results for “…”").
    std::string noResultsText() const;
    // The clear button of the search field: shown for any text as typed, blanks too.
    bool showsClearSearch() const { return !search.empty(); }
    static HistoryContent content(std::size_t historyCount, std::size_t shownCount);

    // One refresh at a time: false (nothing to start) while one runs; else marks it running.
    bool beginRefresh();
    void endRefresh() { isRefreshing = false; }

    // "Clear all" asks first; only a confirmation clears.
    void askClearAll() { confirmingClear = true; }
    void cancelClearAll() { confirmingClear = false; }
    // True when the question was up: the caller clears the history now.
    bool confirmClearAll() { return std::exchange(confirmingClear, false); }
};

// Whether the row `current` (the loaded one) is gone from the store's history, so playback must stop.
bool playingRowGone(const std::optional<Uuid>& current, const std::vector<HistoryItem>& history);

// Where a row's playable recording comes from, first match wins: the cached recording
// (`cachedRecording` of DashboardActions.hpp); the durable take's playback copy for a protected row
// with a take id, when `durableAudioURL` is there; what `ensureClip` fetches, when it is there; else
// nothing.
struct HistoryAudioSources {
    using ClipCompletion = std::function<void(std::optional<std::filesystem::path>)>;
    const AudioArchive& audio;
    std::function<std::optional<std::filesystem::path>(const std::string& takeID)> durableAudioURL;
    std::function<void(const HistoryItem& item, ClipCompletion done)> ensureClip;
};
void resolveAudio(const HistoryItem& item, const HistoryAudioSources& sources, HistoryAudioSources::ClipCompletion done);

std::unique_ptr<DashboardPage> makeHistoryPage(DashboardPageInputs inputs, HistoryActions& actions);

} // namespace scrivet
