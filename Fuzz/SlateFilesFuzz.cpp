// The Slate's two files read back from disk: "slate.json" (notes with versions) and "slate_org.json"
// (collections and note organisation), from the same bytes.
//
// Invariants: decoding fails only with a decoding error; what decodes encodes, and its encoding reads
// back to the same value and encodes to the same bytes.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Store/SlateFiles.hpp"

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    if (const auto notes = Fuzz::decodeOrNothing([&] { return SlateFiles::decodeNotes(bytes); })) {
        const auto first = Fuzz::mustSucceed("notes encode", [&] { return SlateFiles::encodeNotes(*notes); });
        const auto again = Fuzz::decodeOrNothing([&] { return SlateFiles::decodeNotes(first); });
        Fuzz::check(again.has_value(), "notes", "its own encoding does not decode");
        Fuzz::check(*again == *notes, "notes", "the notes changed after a round trip");
        Fuzz::check(SlateFiles::encodeNotes(*again) == first, "notes", "encoding changed after a round trip");
    }
    if (const auto org = Fuzz::decodeOrNothing([&] { return SlateFiles::decodeOrganisation(bytes); })) {
        const auto first = Fuzz::mustSucceed(
            "organisation encode", [&] { return SlateFiles::encodeOrganisation(org->collections, org->meta); });
        const auto again = Fuzz::decodeOrNothing([&] { return SlateFiles::decodeOrganisation(first); });
        Fuzz::check(again.has_value(), "organisation", "its own encoding does not decode");
        Fuzz::check(*again == *org, "organisation", "the organisation changed after a round trip");
    }
    return 0;
}
