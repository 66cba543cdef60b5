// The reader of a durable recipe, and the recipe's way to its frozen request and back.
//
// Invariants: bytes are read or refused with a decoding error; a recipe that was read encodes and
// reads back to the same text; its request gives back a recipe that differs at most in the focused
// application's bundle and process identifiers.

#include "FuzzSupport.hpp"

#include "ScrivetMac/Durability/MacDurableRecords.hpp"

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    const auto recipe = Fuzz::decodeOrNothing([&] { return MacDurableDisk::decodeRecipe(bytes); });
    if (!recipe) return 0;
    const auto encoder = MacDurableDisk::encoder();
    const auto written = Fuzz::mustSucceed("a recipe that was read cannot be written", [&] { return encoder.encode(*recipe); });
    const auto reread = Fuzz::decodeOrNothing([&] { return MacDurableDisk::decodeRecipe(written); });
    Fuzz::check(reread.has_value(), "a written recipe does not read back", written);
    Fuzz::check(encoder.encode(*reread) == written, "a written recipe reads back as another", written);

    const auto request = MacDurableRecipeRequest::request(*recipe, std::nullopt);
    const auto back = MacDurableRecipeRequest::recipe(request);
    Fuzz::check(back.has_value(), "a recipe's own request gives no recipe", written);
    auto expected = *recipe;
    if (auto* app = std::get_if<MacDurableRecipe::FocusedApp>(&expected.destination)) {
        app->bundleID.reset();
        app->processID.reset();
    }
    Fuzz::check(*back == expected, "a recipe's request gives back another recipe", written);
    return 0;
}
