// A term proposal's JSON form.
//
// Invariants: a document is read or refused with a decoding error; a proposal that was read writes
// out and reads back equal, and writing it again gives the same text.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Model/TermProposer.hpp"

#include <nlohmann/json.hpp>

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    const auto proposal = Fuzz::decodeOrNothing([&] { return parseJson(bytes).get<TermProposal>(); });
    if (!proposal) return 0;
    const auto written = Fuzz::mustSucceed("a proposal that was read cannot be written", [&] { return dumpJson(Json(*proposal)); });
    const auto reread = Fuzz::decodeOrNothing([&] { return parseJson(written).get<TermProposal>(); });
    Fuzz::check(reread.has_value(), "a written proposal does not read back", written);
    Fuzz::check(*reread == *proposal, "a written proposal reads back as another", written);
    Fuzz::check(dumpJson(Json(*reread)) == written, "writing a proposal read back gives other text", written);
    return 0;
}
