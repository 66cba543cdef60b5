// The user dictionary file (`dictionary.json`): UserDictionary::decode and encoded.
//
// Invariants: bytes are read or refused with a decoding error; a dictionary that was read can be
// saved (encoded never throws), its saved form reads back equal, and saving that gives the same bytes.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    const auto loaded = Fuzz::decodeOrNothing([&] { return UserDictionary::decode(bytes); });
    if (!loaded) return 0;
    const auto saved = Fuzz::mustSucceed("a dictionary that was read cannot be saved", [&] { return loaded->encoded(); });
    const auto reloaded = Fuzz::decodeOrNothing([&] { return UserDictionary::decode(saved); });
    Fuzz::check(reloaded.has_value(), "a saved dictionary does not read back", saved);
    const auto savedAgain = reloaded->encoded();
    Fuzz::check(savedAgain == saved, "saving a dictionary read back gives other bytes", saved + "\n  " + savedAgain);
    Fuzz::check(*reloaded == *loaded, "a saved dictionary reads back as another", saved);
    return 0;
}
