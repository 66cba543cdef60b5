/*
 * Derives stable SHA-256 identities for a speech recognition operation and for its input. Values
 * are checked and normalized first, and an unusable one gives no identity. Each is then hashed as
 * a frame made of tag, presence mark, length and bytes. Tags, their order and the normalization
 * are all part of the result, so changing any of them changes the digests.
 */
#include "ScrivetCore/Model/ASRRequestIdentity.hpp"

#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <array>
#include <bit>
#include <cassert>
#include <cmath>

namespace scrivet {
namespace {

template <std::size_t N>
std::array<char, N> bigEndian(std::uint64_t value) {
    std::array<char, N> bytes{};
    // The lowest byte goes last whatever the host's byte order. For N = 2, 300 becomes 01 2c; bits
    // above N bytes are dropped, which is why the tag size is asserted below.
    for (std::size_t i = 0; i < N; ++i) bytes[N - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// The frame prefix (everything before the value's bytes).
std::string framePrefix(std::string_view tag, std::optional<std::string_view> value) {
    assert(tag.size() <= 0xffff && "a frame tag is a short constant");
    std::string prefix;
    prefix.reserve(2 + tag.size() + 1 + 8);
    auto tagLength = bigEndian<2>(tag.size());
    prefix.append(tagLength.data(), tagLength.size());
    prefix += tag;
    // The mark tells an absent value from a present but empty one, as both have length zero.
    prefix += value ? '\x01' : '\x00';
    // The length fixes where the value ends, so bytes cannot shift between neighbouring fields
    // unnoticed. Tag "engine" with value "ab" takes 2 + 6 + 1 + 8 + 2 = 19 bytes.
    auto valueLength = bigEndian<8>(value ? value->size() : 0);
    prefix.append(valueLength.data(), valueLength.size());
    return prefix;
}

// SHA-256 over frames, streaming each value without a framed copy.
class FramedSHA256 {
public:
    void append(std::string_view tag, std::optional<std::string_view> value) {
        digest_.update(framePrefix(tag, value));
        if (value) digest_.update(*value);
    }
    std::string finalizeHex() { return digest_.finalizeHex(); }

private:
    Sha256 digest_;
};

bool isLowerAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// Appends the same bytes that the streaming hash consumes, so hashing a buffer of frames gives the
// same digest.
void ASRRequestIdentity::appendFrame(std::string_view tag, std::optional<std::string_view> value, std::string& buffer) {
    buffer += framePrefix(tag, value);
    if (value) buffer += *value;
}

std::optional<std::string> ASRRequestIdentity::normalizedOperationKind(std::string_view kind) {
    std::string k = Text::lowercased(Text::trimmedView(kind));
    // The limit applies to the trimmed, lower-cased form, so surrounding spaces do not count
    // towards it.
    if (k.empty() || k.size() > maximumOperationKindBytes) return std::nullopt;
    if (!isLowerAlphanumeric(k[0])) return std::nullopt;
    for (std::size_t i = 1; i < k.size(); ++i) {
        const char c = k[i];
        if (!isLowerAlphanumeric(c) && c != '-' && c != '.' && c != '/' && c != ':' && c != '_') return std::nullopt;
    }
    return k;
}

// Accepts only the lower-case form of 36 characters with hyphens at 8, 13, 18 and 23. Callers with
// mixed case must lower it first, as `operationID` does.
bool ASRRequestIdentity::isUUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!isDigit(c) && !(c >= 'a' && c <= 'f')) {
            return false;
        }
    }
    return true;
}

bool ASRRequestIdentity::isLocalDay(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    // All eight digit positions are checked before `number` runs, since it subtracts '0' without
    // testing.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!isDigit(text[i])) return false;
    auto number = [&](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    if (month < 1 || month > 12) return false;
    // By the Gregorian rule 2000 is a leap year and 1900 is not, so "2024-02-29" passes and
    // "2023-02-29" fails.
    const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
    static constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month was checked above, so the index stays within 0 to 11.
    const int length = month == 2 && leap ? 29 : lengths[static_cast<std::size_t>(month - 1)];
    return day >= 1 && day <= length;
}

// The same take and kind give the same id whatever their letter case, because both are normalized
// before hashing. An invalid take id or kind gives none.
std::optional<std::string> ASRRequestIdentity::operationID(std::string_view takeID, std::string_view operationKind) {
    const std::string t = Text::lowercased(takeID);
    if (!isUUID(t)) return std::nullopt;
    auto k = normalizedOperationKind(operationKind);
    if (!k) return std::nullopt;
    FramedSHA256 hash;
    hash.append("contract", operationContract);
    hash.append("take_id", t);
    hash.append("operation_kind", *k);
    return hash.finalizeHex();
}

std::optional<std::string> ASRRequestIdentity::inputDigest(std::string_view uploadBytes, std::string_view contentType,
                                                           std::string_view engine,
                                                           const std::optional<std::string>& language,
                                                           const std::optional<std::string>& prompt, double temperature,
                                                           std::uint64_t durationMs, std::string_view localDay,
                                                           std::string_view operationKind) {
    // NaN and infinities are refused before anything is hashed.
    if (!std::isfinite(temperature)) return std::nullopt;
    if (!isLocalDay(localDay)) return std::nullopt;
    auto kind = normalizedOperationKind(operationKind);
    if (!kind) return std::nullopt;

    const std::string normalizedContentType = Text::lowercased(Text::trimmedView(contentType));
    const std::string normalizedEngine = Text::lowercased(Text::trimmedView(engine));
    std::optional<std::string> normalizedLanguage;
    if (language) {
        // " en_US " becomes "en-us". A language that is blank after trimming is treated as absent,
        // so both give the same digest.
        std::string value = Text::lowercased(Text::replacingAll(Text::trimmedView(*language), "_", "-"));
        if (!value.empty()) normalizedLanguage = std::move(value);
    }
    std::optional<std::string_view> promptBytes;
    // An empty prompt counts as absent, but other prompts are hashed exactly as given, including
    // case and spaces.
    if (prompt && !prompt->empty()) promptBytes = *prompt;

    // The bit pattern is hashed, so no decimal formatting or rounding can alter the digest.
    const auto temperatureBytes = bigEndian<8>(std::bit_cast<std::uint64_t>(temperature));
    const auto durationBytes = bigEndian<8>(durationMs);

    FramedSHA256 hash;
    hash.append("contract", inputContract);
    hash.append("audio", uploadBytes);
    hash.append("content_type", normalizedContentType);
    hash.append("engine", normalizedEngine);
    // Absent optional values still add a frame, so every digest covers the same ten tags in the
    // same order.
    hash.append("language", normalizedLanguage ? std::optional<std::string_view>(*normalizedLanguage) : std::nullopt);
    hash.append("prompt", promptBytes);
    hash.append("temperature", std::string_view(temperatureBytes.data(), temperatureBytes.size()));
    hash.append("duration_ms", std::string_view(durationBytes.data(), durationBytes.size()));
    hash.append("local_day", localDay);
    hash.append("operation_kind", *kind);
    return hash.finalizeHex();
}

} // namespace scrivet
