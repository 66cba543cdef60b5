// The refinement reply reader on arbitrary server bytes: it refuses them with a decoding error or a
// failed refinement, or returns a text that is not blank and is the reply's "text" byte for byte.

#include "ScrivetCore/Backend/SlateRefiner.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include "FuzzSupport.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace scrivet;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // A blank text reads as nothing, like a refused body.
    const auto read = Fuzz::decodeOrNothing([&]() -> std::optional<std::string> {
        try {
            return SlateRefiner::readReply(body);
        } catch (const SlateRefiner::RefineFailed&) {
            return std::nullopt;
        }
    });
    if (!read || !*read) return 0;
    const std::string& text = **read;
    Fuzz::check(!Text::isBlank(text), "a blank text was returned");
    Fuzz::check(Text::isValidUTF8(text), "the text is not UTF-8");
    const Json reply = parseJson(body);
    Fuzz::check(reply.is_object() && reply.at("text") == text, "the text is not the reply's", text);
    return 0;
}
