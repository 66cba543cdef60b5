/*
 * Decides which history rows give up their cached audio and whether a row can still be played.
 * trimAudioCache gathers the unprotected rows with audio, lets evictionIndices choose among them,
 * and clears the chosen rows in place. It touches no files, so the returned names are the caller's
 * only record of what to delete.
 */
#include "ScrivetCore/Store/HistoryEviction.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {
namespace HistoryEviction {

// With taught = {no, yes, no, no} and cap 2 the full order is 3, 2, 0, 1, and the two in excess
// are 3 and 2. Higher indices go first, so callers must pass the newest entry first.
std::vector<std::size_t> evictionIndices(const std::vector<bool>& taught, int cap) {
    const std::size_t kept = std::size_t(std::max(cap, 0));
    if (taught.size() <= kept) return {};
    const std::size_t excess = taught.size() - kept;
    std::vector<std::size_t> order;
    order.reserve(taught.size());
    for (const bool pass : {false, true})
        for (std::size_t i = taught.size(); i-- > 0;)
            if (taught[i] == pass) order.push_back(i);
    order.resize(excess);
    return order;
}

std::vector<std::optional<std::string>> trimAudioCache(std::vector<HistoryItem>& history) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < history.size(); ++i) {
        const auto& row = history[i];
        if (!row.isDurabilityEvictionProtected() && (row.wavRelPath || row.m4aRelPath)) candidates.push_back(i);
    }
    if (candidates.size() <= audioCap) return {};
    std::vector<bool> taught;
    taught.reserve(candidates.size());
    for (const auto i : candidates) taught.push_back(history[i].taught.value_or(false));
    std::vector<std::optional<std::string>> names;
    for (const auto index : evictionIndices(taught, int(audioCap))) {
        // The index counts within candidates, not history, and has to be mapped back.
        auto& row = history[candidates[index]];
        names.push_back(row.wavRelPath);
        names.push_back(row.m4aRelPath);
        row.wavRelPath.reset();
        row.m4aRelPath.reset();
        row.duration.reset();
    }
    return names;
}

} // namespace HistoryEviction

bool hasClip(const HistoryItem& row, const AudioArchive& archive,
             const std::function<std::set<std::string>()>& liveClipIDs) {
    if (archive.exists(row.wavRelPath) || archive.exists(row.m4aRelPath)) return true;
    if (row.isDurabilityEvictionProtected() && row.durabilityTakeID) return true;
    // The live clip set is fetched last, only when neither a file nor a pending take has settled
    // the answer.
    if (!row.audioClipID || !liveClipIDs) return false;
    const auto clip = Text::lowercased(*row.audioClipID);
    return !clip.empty() && liveClipIDs().contains(clip);
}

void reconcileM4ACache(const AudioArchive& archive, const std::set<std::string>& keep) {
    removeUnkeptFiles(archive.dir(), ".m4a", keep);
}

} // namespace scrivet
