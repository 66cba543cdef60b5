// The note-title reply reader on arbitrary server bytes: it refuses them with a decoding error or
// "no title", or returns a title that is not empty, has no white space at its ends and is the
// reply's "title" trimmed.

#include "ScrivetCore/Backend/SlateTitler.hpp"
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
    // A blank title reads as nothing, like a refused body.
    const auto read = Fuzz::decodeOrNothing([&]() -> std::optional<std::string> {
        try {
            return SlateTitler::readReply(body);
        } catch (const SlateTitler::TitleFailed&) {
            return std::nullopt;
        }
    });
    if (!read || !*read) return 0;
    const std::string& title = **read;
    Fuzz::check(!title.empty() && Text::trimmed(title) == title, "the title is empty or untrimmed", title);
    Fuzz::check(Text::isValidUTF8(title), "the title is not UTF-8");
    const Json reply = parseJson(body);
    Fuzz::check(reply.is_object() && Text::trimmed(reply.at("title").get<std::string>()) == title,
                "the title is not the reply's", title);
    return 0;
}
