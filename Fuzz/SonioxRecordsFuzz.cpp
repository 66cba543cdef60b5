// The readers of the realtime route's records on arbitrary bytes: the backend's routing-hint reply,
// the context suppression file and the take's checkpoint record. The hint reader never throws; the
// two file readers throw only ScrivetError, and whatever they read writes and reads back equal.

#include "ScrivetCore/Model/SonioxRouting.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppression.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxDurableCheckpoint.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    if (size < 1) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] % 3) {
        case 0: {
            const auto hint = SonioxRoutingHint::parse(bytes, "account");
            if (hint && (!hint->cleanupHostWire || !hint->contextSkipTermsWire || hint->accountID != "account"))
                std::abort();
            break;
        }
        case 1: {
            SonioxContextSuppression value;
            try {
                value = parseJson(bytes).get<SonioxContextSuppression>();
            } catch (const ScrivetError&) {
                return 0;
            }
            for (const auto& [id, record] : value.records)
                if (record.evidence().size() > 2) std::abort();
            // Timestamps are written with whole seconds: the second reading is stable.
            const auto once = parseJson(dumpJson(Json(value))).get<SonioxContextSuppression>();
            if (parseJson(dumpJson(Json(once))).get<SonioxContextSuppression>() != once) std::abort();
            break;
        }
        default: {
            SonioxDurableCheckpoint record;
            try {
                record = parseJson(bytes).get<SonioxDurableCheckpoint>();
            } catch (const ScrivetError&) {
                return 0;
            }
            const auto once = parseJson(dumpJson(Json(record))).get<SonioxDurableCheckpoint>();
            if (parseJson(dumpJson(Json(once))).get<SonioxDurableCheckpoint>() != once) std::abort();
            break;
        }
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}
