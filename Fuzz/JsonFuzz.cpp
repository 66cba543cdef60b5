// The JSON reader and writer, and the field readers over whatever document the reader accepts.
//
// Invariants: text is read or refused with a decoding error; what is read writes out and reads back
// equal, and writing that again gives the same text; every field reader on every key either
// answers or refuses with a decoding error.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

using namespace scrivet;

namespace {

void readFields(const Json& object, std::string_view key) {
    auto tryRead = [&](auto read) { Fuzz::decodeOrNothing([&] { return read(object, key); }); };
    tryRead(JsonField::string);
    tryRead(JsonField::boolean);
    tryRead(JsonField::optionalString);
    tryRead(JsonField::optionalBoolean);
    tryRead(JsonField::optionalInteger);
    tryRead(JsonField::optionalDate);
    if (auto value = Fuzz::decodeOrNothing([&] { return JsonField::number(object, key); }))
        Fuzz::check(std::isfinite(*value), "JsonField::number gave a non-finite number");
    if (auto value = Fuzz::decodeOrNothing([&] { return JsonField::optionalNumber(object, key); }); value && *value)
        Fuzz::check(std::isfinite(**value), "JsonField::optionalNumber gave a non-finite number");
    if (auto value = Fuzz::decodeOrNothing([&] { return JsonField::integer(object, key); })) {
        const Json& raw = object.at(std::string(key));
        if (raw.is_number_integer()) Fuzz::check(raw == *value, "JsonField::integer changed an integer");
        else Fuzz::check(raw.get<double>() == static_cast<double>(*value), "JsonField::integer changed a whole number");
    }
    if (auto date = Fuzz::decodeOrNothing([&] { return JsonField::date(object, key); })) {
        // A date read from a file is written back in one of the two forms and reads as itself.
        const auto reread = Iso8601::parse(Iso8601::formatFractional(*date));
        Fuzz::check(reread && *reread == std::chrono::floor<std::chrono::milliseconds>(*date),
                    "a date read from JSON does not read back from its written form");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = Fuzz::bytesOf(data, size);
    const auto document = Fuzz::decodeOrNothing([&] { return parseJson(text); });
    if (!document) return 0;

    const auto written = Fuzz::mustSucceed("a document that was read cannot be written", [&] { return dumpJson(*document); });
    const auto reread = Fuzz::decodeOrNothing([&] { return parseJson(written); });
    Fuzz::check(reread.has_value(), "written JSON does not read back", written);
    Fuzz::check(*reread == *document, "written JSON reads back as another document", written);
    Fuzz::check(dumpJson(*reread) == written, "writing a document read back gives other text", written);
    const auto pretty = dumpJson(*document, true);
    const auto prettyReread = Fuzz::decodeOrNothing([&] { return parseJson(pretty); });
    Fuzz::check(prettyReread && *prettyReread == *document, "pretty JSON reads back as another document", pretty);

    Fuzz::decodeOrNothing([&] {
        JsonField::requireObject(*document, "document");
        return 0;
    });
    readFields(*document, "key");
    if (document->is_object()) {
        std::size_t visited = 0;
        for (const auto& [key, value] : document->items()) {
            readFields(*document, key);
            if (value.is_object())
                for (const auto& [inner, ignored] : value.items()) readFields(value, inner);
            if (++visited == 16) break;
        }
    }
    return 0;
}
