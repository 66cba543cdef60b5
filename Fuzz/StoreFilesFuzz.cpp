// The local store's files read back from disk: "history.json" row by row, "settings.json" and
// "stats.json", from the same bytes.
//
// Invariants: decoding fails only with a decoding error; what decodes encodes, and its encoding reads
// back to a value that encodes to the same bytes (a history keeps the rows it kept, none skipped).

#include "FuzzSupport.hpp"

#include "ScrivetCore/Store/DictationStats.hpp"
#include "ScrivetCore/Store/HistoryItem.hpp"
#include "ScrivetCore/Store/Settings.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <nlohmann/json.hpp>

using namespace scrivet;

namespace {

class Discard final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

template <class T>
void roundTrips(std::string_view bytes, const char* what) {
    const auto value = Fuzz::decodeOrNothing([&] { return parseJson(bytes).get<T>(); });
    if (!value) return;
    const auto first = StoreFiles::encode(Json(*value));
    const auto again = Fuzz::decodeOrNothing([&] { return parseJson(first).get<T>(); });
    Fuzz::check(again.has_value(), what, "its own encoding does not decode");
    Fuzz::check(StoreFiles::encode(Json(*again)) == first, what, "encoding changed after a round trip");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Log::addSink(std::make_shared<Discard>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    if (const auto rows = Fuzz::decodeOrNothing([&] { return decodeHistoryRows(bytes); })) {
        const auto first = StoreFiles::encode(Json(rows->items));
        const auto again = Fuzz::decodeOrNothing([&] { return decodeHistoryRows(first); });
        Fuzz::check(again && again->skipped == 0 && again->items.size() == rows->items.size(), "history",
                    "kept rows do not read back");
        Fuzz::check(StoreFiles::encode(Json(again->items)) == first, "history", "encoding changed after a round trip");
    }
    roundTrips<Settings>(bytes, "settings");
    roundTrips<DictationStats>(bytes, "statistics");
    return 0;
}
