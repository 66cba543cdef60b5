#pragma once
// The identity of a durable recognition request: an operation ID per take and operation kind, and an
// input digest of everything that determines the result. Both are SHA-256 over length-framed values,
// and both are wire contracts with the server: every byte matters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct ASRTakeRequestContext;

// The identity headers of one durable recognition operation ("X-Take-Id", "X-Operation-Id",
// "X-Operation-Kind", "X-Input-Digest").
struct ASRRequestIdentityHeaders {
    std::string takeID;
    std::string operationID;
    std::string operationKind;
    std::string inputDigest;
    bool operator==(const ASRRequestIdentityHeaders&) const = default;
};

// Static and pure; invalid input gives nothing.
struct ASRRequestIdentity {
    static constexpr std::string_view operationContract = "velmora-asr-operation-v1";
    static constexpr std::string_view inputContract = "velmora-asr-input-v1";
    static constexpr std::size_t maximumOperationKindBytes = 128;

    // Appends one frame: tag length (u16 BE), tag, presence byte, value length (u64 BE), value.
    static void appendFrame(std::string_view tag, std::optional<std::string_view> value, std::string& buffer);

    // Trimmed, lower-cased, 1..128 bytes of [a-z0-9] then [a-z0-9-./:_]; nothing otherwise.
    static std::optional<std::string> normalizedOperationKind(std::string_view kind);
    static std::optional<std::string> operationID(std::string_view takeID, std::string_view operationKind);
    static std::optional<std::string> inputDigest(std::string_view uploadBytes, std::string_view contentType,
                                                  std::string_view engine, const std::optional<std::string>& language,
                                                  const std::optional<std::string>& prompt, double temperature,
                                                  std::uint64_t durationMs, std::string_view localDay,
                                                  std::string_view operationKind);

    // The four identity values of one upload of the context's take (its take ID and local day are
    // read); nothing when invalid. Defined with the context (ASRTakeRequestContext.cpp).
    static std::optional<ASRRequestIdentityHeaders> headers(const ASRTakeRequestContext& context,
                                                            std::string_view operationKind,
                                                            std::string_view uploadBytes, std::string_view contentType,
                                                            std::string_view engine,
                                                            const std::optional<std::string>& language,
                                                            const std::optional<std::string>& prompt,
                                                            double temperature, std::uint64_t durationMs);

    // 36 bytes, dashes at 8, 13, 18, 23, lower-case hex elsewhere.
    static bool isUUID(std::string_view text);
    // YYYY-MM-DD naming a real calendar day (proleptic Gregorian leap rule).
    static bool isLocalDay(std::string_view text);
};

} // namespace scrivet
