// The address-win ledger's file form (`address-wins.json`).
//
// Invariants: a document is read or refused with a decoding error, never beyond the ledger's bounds;
// a ledger that was read can be written, and its written form is a fixed point: it reads back as a
// ledger that writes the same bytes and equals the next read. (The file keeps whole seconds while
// the reader accepts fractions, so only the first read may differ from the second.)

#include "FuzzSupport.hpp"

#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"

#include <nlohmann/json.hpp>

using namespace scrivet;

namespace {

std::optional<AddressWinLedger> read(std::string_view bytes) {
    return Fuzz::decodeOrNothing([&] { return parseJson(bytes).get<AddressWinLedger>(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto ledger = read(Fuzz::bytesOf(data, size));
    if (!ledger) return 0;
    Fuzz::check(ledger->records().size() <= AddressWinLedger::maxAddresses, "a ledger read beyond its address bound");
    for (const auto& record : ledger->records())
        Fuzz::check(record.events.size() <= AddressWinLedger::requiredEvents, "a record read beyond its event bound");

    const auto written = Fuzz::mustSucceed("a ledger that was read cannot be written", [&] { return dumpJson(Json(*ledger)); });
    const auto reread = read(written);
    Fuzz::check(reread.has_value(), "a written ledger does not read back", written);
    Fuzz::check(reread->records().size() == ledger->records().size(), "a written ledger reads back with other records", written);
    const auto writtenAgain = dumpJson(Json(*reread));
    Fuzz::check(writtenAgain == written, "writing a ledger read back gives other bytes", written + "\n  " + writtenAgain);
    const auto third = read(writtenAgain);
    Fuzz::check(third && *third == *reread, "a ledger's written form does not read back equal", written);
    return 0;
}
