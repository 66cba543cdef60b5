#pragma once
// The audio cache of the history: only the 10 most recent unprotected rows keep a recording, the
// oldest untaught rows lose theirs first. Rows whose audio was evicted may still play from a clip
// that lives in the account.

#include "ScrivetCore/Store/AudioArchive.hpp"
#include "ScrivetCore/Store/HistoryItem.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace scrivet {

namespace HistoryEviction {

inline constexpr std::size_t audioCap = 10;

// Indices into `taught` in eviction order: the untaught from the last index down, then the taught
// from the last index down, cut to the number of entries beyond max(cap, 0).
std::vector<std::size_t> evictionIndices(const std::vector<bool>& taught, int cap);

// Evicts the audio of the rows beyond the cap (the rows not protected that hold a WAV or M4A name):
// their `wavRelPath`, `m4aRelPath` and `duration` become absent. Returns the two names of every
// evicted row, WAV then M4A, absent ones included, for the caller to delete after it wrote the list.
std::vector<std::optional<std::string>> trimAudioCache(std::vector<HistoryItem>& history);

} // namespace HistoryEviction

// Whether a row can be played: its WAV or M4A file is in the archive, a pending durable take still
// holds its recording, or its clip (lower-cased id) is among `liveClipIDs` (none when the hook is
// absent).
bool hasClip(const HistoryItem& row, const AudioArchive& archive,
             const std::function<std::set<std::string>()>& liveClipIDs);

// Removes the ".m4a" files of the archive folder whose names are not in `keep`; ".wav" files stay.
void reconcileM4ACache(const AudioArchive& archive, const std::set<std::string>& keep);

} // namespace scrivet
