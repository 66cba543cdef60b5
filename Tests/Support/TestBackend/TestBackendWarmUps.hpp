#pragma once
// The warm-up requests among those the test backend received, counted per kind: the tokenless HEAD
// of "functions/v1/transcribe" that opens a connection, the recognition of silence that wakes the
// realtime engine (an upload whose audio is a WAV of nothing but zero samples), and the edge
// clean-up keep-warm (a POST of {"action":"warm"} to the edge host's "/api/enhance").

#include "Support/TestBackend/TestBackend.hpp"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

namespace scrivet::test {

enum class WarmUpKind { connectionHead, silentRecognition, edgeKeepWarm };

struct WarmUpCounts {
    std::size_t connectionHeads = 0;
    std::size_t silentRecognitions = 0;
    std::size_t edgeKeepWarms = 0;
    bool operator==(const WarmUpCounts&) const = default;
};
// "heads=1 silent=0 edge=2", for test failures.
void PrintTo(const WarmUpCounts& counts, std::ostream* out);

// The kind of warm-up a request is; none for any other request.
std::optional<WarmUpKind> warmUpKindOf(const RecordedRequest& request);
// Whether `audio` is a RIFF/WAVE file of 16-bit samples that are all zero (and at least one).
bool isSilentWAV(std::string_view audio);

WarmUpCounts countWarmUps(const std::vector<RecordedRequest>& requests);
// The warm-ups among every request the backend has received so far.
WarmUpCounts countWarmUps(const TestBackend& backend);

} // namespace scrivet::test
