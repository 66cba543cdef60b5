// The destination context's JSON form.
//
// Invariants: a document is read or refused with a decoding error; a context that was read writes
// out and reads back equal, byte for byte in every field.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Model/DestinationContext.hpp"

#include <nlohmann/json.hpp>

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    const auto context = Fuzz::decodeOrNothing([&] { return parseJson(bytes).get<DestinationContext>(); });
    if (!context) return 0;
    const auto written = Fuzz::mustSucceed("a context that was read cannot be written", [&] { return dumpJson(Json(*context)); });
    const auto reread = Fuzz::decodeOrNothing([&] { return parseJson(written).get<DestinationContext>(); });
    Fuzz::check(reread.has_value(), "a written context does not read back", written);
    Fuzz::check(reread->kind == context->kind && reread->app == context->app && reread->field == context->field &&
                    reread->sample == context->sample,
                "a written context reads back as another", written);
    Fuzz::check(dumpJson(Json(*reread)) == written, "writing a context read back gives other text", written);
    return 0;
}
