#pragma once
// One row of the local history ("history.json", newest first): the take's texts, when and where it
// was made, the terms that shaped it, where its audio lies, and the state of a durable take still
// being finished.

#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/RawValue.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct HistoryItem {
    enum class DurabilityState { queued, retrying, failed, playbackOnly, completed };

    Uuid id;
    std::string raw;
    std::string cleaned;
    Date date;
    bool usedLLM = false;
    std::optional<std::string> wavRelPath;
    std::optional<double> duration;
    std::optional<std::vector<std::string>> promptTerms;
    std::optional<std::vector<std::string>> hintTerms;
    std::optional<bool> taught;
    std::optional<std::string> appName;
    std::optional<std::string> originPlatform;
    std::optional<std::string> originDeviceName;
    std::optional<Date> modifiedAt;
    std::optional<std::string> audioClipID;
    std::optional<std::string> m4aRelPath;
    std::optional<std::string> mode;
    std::optional<std::string> language;
    std::optional<std::string> durabilityTakeID;
    std::optional<DurabilityState> durabilityState;
    std::optional<std::int64_t> durabilityAttempts;
    std::optional<Date> durabilityNextAttempt;
    std::optional<std::string> durabilityLastError;
    std::optional<bool> durabilityProtected;

    // A pending durable take (any state but completed), or the explicit protection flag: the row's
    // audio is kept out of eviction.
    bool isDurabilityEvictionProtected() const;
    // "Linux · studio"-style label of the device that made the take; nothing when unknown.
    std::optional<std::string> originLabel() const;

    bool operator==(const HistoryItem&) const = default;
};

std::string_view toRaw(HistoryItem::DurabilityState state);
template <> std::optional<HistoryItem::DurabilityState> fromRaw<HistoryItem::DurabilityState>(std::string_view raw);

// The five required keys always, each optional key only when present; dates in whole seconds, UTC.
void to_json(Json& j, const HistoryItem& item);
// Throws ScrivetError decoding naming the field; unknown keys are ignored, a null optional is absent.
void from_json(const Json& j, HistoryItem& item);

// "history.json" read row by row: rows that do not decode are left out and counted, so one damaged
// row never costs the others. A document that is not a JSON array throws ScrivetError decoding.
struct HistoryRows {
    std::vector<HistoryItem> items;
    std::size_t skipped = 0;
};
HistoryRows decodeHistoryRows(std::string_view bytes);

} // namespace scrivet
