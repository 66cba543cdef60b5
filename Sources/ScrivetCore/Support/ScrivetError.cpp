/*
 * Gives each error case its text form and its equality. The constructor renders the text once, by
 * visiting the stored case with TextForm, so what() can later return a pointer without allocating
 * or throwing. Equality does not look at that text: it compares payloads, strings by canonical
 * equivalence, so two errors may be equal while their texts differ in bytes.
 */
#include "ScrivetCore/Support/ScrivetError.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <cstdio>

namespace scrivet {

namespace {

// A string payload as a quoted literal: quotes, backslashes and control characters escaped.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up fail the `c < 0x20` test and UTF-8 sequences pass
    // through unchanged.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

struct TextForm {
    std::string operator()(const ScrivetError::Http& e) const {
        return "http(status: " + std::to_string(e.status) + ", body: " + quoted(e.body) + ")";
    }
    std::string operator()(const ScrivetError::Decoding& e) const { return "decoding(" + quoted(e.message) + ")"; }
    std::string operator()(const ScrivetError::Network& e) const { return "network(" + quoted(e.message) + ")"; }
    std::string operator()(const ScrivetError::InvalidAudio& e) const { return "invalidAudio(" + quoted(e.message) + ")"; }
    std::string operator()(const ScrivetError::MissingAPIKey&) const { return "missingAPIKey"; }
    std::string operator()(const ScrivetError::Timeout&) const { return "timeout"; }
    std::string operator()(const ScrivetError::Cancelled&) const { return "cancelled"; }
};

} // namespace

bool ScrivetError::Http::operator==(const Http& other) const {
    return status == other.status && Text::canonicalEquals(body, other.body);
}
bool ScrivetError::Decoding::operator==(const Decoding& other) const { return Text::canonicalEquals(message, other.message); }
bool ScrivetError::Network::operator==(const Network& other) const { return Text::canonicalEquals(message, other.message); }
bool ScrivetError::InvalidAudio::operator==(const InvalidAudio& other) const {
    return Text::canonicalEquals(message, other.message);
}

// value_ is declared before text_ and so is initialised first; the visit must read the member,
// because the parameter has been moved from.
ScrivetError::ScrivetError(Case value) : value_(std::move(value)), text_(std::visit(TextForm{}, value_)) {}

} // namespace scrivet
