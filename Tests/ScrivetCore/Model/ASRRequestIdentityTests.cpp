// Request identity: the frame layout from its published examples, and operation IDs and input
// digests recomputed for a table of inputs by a second, plain implementation over OpenSSL's EVP
// interface (one buffer, one digest), not by the streaming hasher under test.

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/ASRTakeRequestContext.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace scrivet {
namespace {

// Gives lower-case pairs separated by spaces. The loop variable is unsigned because a negative
// char would give a negative index into digits for bytes from 0x80 up.
std::string hexBytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// --- The reference implementation ---------------------------------------------------------------

void referenceFrame(std::string& out, const std::string& tag, const std::optional<std::string>& value) {
    // A frame is the tag length in two bytes, the tag, a presence byte, the value length in eight
    // bytes and the value, with both lengths in big-endian order. Two bytes limit a tag to 65535
    // bytes.
    out.push_back(static_cast<char>(tag.size() >> 8));
    out.push_back(static_cast<char>(tag.size() & 0xff));
    out += tag;
    // An absent value and an empty one both have length 0, so this byte alone tells them apart.
    out.push_back(value ? 1 : 0);
    const std::uint64_t length = value ? value->size() : 0;
    // Starts with the highest byte and writes all eight, whatever the length, so the value begins
    // at a fixed distance from the tag.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xff));
    if (value) out += *value;
}

// Hashes the whole buffer in one call and writes the 32 bytes as 64 lower-case hex digits.
std::string referenceSha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // In a helper a failed EXPECT marks the test as failed but does not end it, and length is
    // initialized to 0 so the loop below has a defined bound.
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Shifting instead of copying memory gives the same eight bytes on machines of either byte order.
std::string bigEndian64(std::uint64_t value) {
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
}

// Expects the take ID and kind already in normalized form and does no checking of its own. The
// contract frame comes first and differs from the one in the input digest, so the two hashes are
// taken over different bytes even for related values.
std::string referenceOperationID(const std::string& lowerTakeID, const std::string& canonicalKind) {
    std::string frames;
    referenceFrame(frames, "contract", "velmora-asr-operation-v1");
    referenceFrame(frames, "take_id", lowerTakeID);
    referenceFrame(frames, "operation_kind", canonicalKind);
    return referenceSha256Hex(frames);
}

// Inputs given already normalized, as the digest must see them.
std::string referenceInputDigest(const std::string& upload, const std::string& contentType, const std::string& engine,
                                 const std::optional<std::string>& language, const std::optional<std::string>& prompt,
                                 double temperature, std::uint64_t durationMs, const std::string& localDay,
                                 const std::string& kind) {
    // The temperature is hashed by its bit pattern, not as decimal text. Nothing is rounded, and
    // 0.0 and -0.0 give different bytes although they compare equal.
    std::uint64_t bits;
    std::memcpy(&bits, &temperature, sizeof bits);
    std::string frames;
    // The order of the frames is part of the result: swapping two of them or changing a tag
    // changes every digest. Language and prompt keep their frames when absent, with the presence
    // byte at 0.
    referenceFrame(frames, "contract", "velmora-asr-input-v1");
    referenceFrame(frames, "audio", upload);
    referenceFrame(frames, "content_type", contentType);
    referenceFrame(frames, "engine", engine);
    referenceFrame(frames, "language", language);
    referenceFrame(frames, "prompt", prompt);
    referenceFrame(frames, "temperature", bigEndian64(bits));
    referenceFrame(frames, "duration_ms", bigEndian64(durationMs));
    referenceFrame(frames, "local_day", localDay);
    referenceFrame(frames, "operation_kind", kind);
    return referenceSha256Hex(frames);
}

// --- Frames --------------------------------------------------------------------------------------

TEST(ASRRequestIdentityTest, FramesMatchThePublishedExamples) {
    // The first example reads as tag length 6, "engine", present, length 4, "groq". The second has
    // presence byte 0 and a zero length, with nothing after it.
    std::string buffer;
    ASRRequestIdentity::appendFrame("engine", std::string_view("groq"), buffer);
    EXPECT_EQ(hexBytes(buffer), "00 06 65 6e 67 69 6e 65 01 00 00 00 00 00 00 00 04 67 72 6f 71");
    buffer.clear();
    ASRRequestIdentity::appendFrame("language", std::nullopt, buffer);
    EXPECT_EQ(hexBytes(buffer), "00 08 6c 61 6e 67 75 61 67 65 00 00 00 00 00 00 00 00 00");
    buffer.clear();
    ASRRequestIdentity::appendFrame("prompt", std::string_view(""), buffer);
    EXPECT_EQ(hexBytes(buffer), "00 06 70 72 6f 6d 70 74 01 00 00 00 00 00 00 00 00") << "present and empty";
    // Checks the reference's own helper against the known bit pattern of 0.2, since the digest
    // comparisons below rest on it.
    EXPECT_EQ(hexBytes(bigEndian64(std::bit_cast<std::uint64_t>(0.2))), "3f c9 99 99 99 99 99 9a");
}

TEST(ASRRequestIdentityTest, FramesAppendAfterWhatTheBufferHolds) {
    // The buffer starts non-empty to show that a frame is added at the end and earlier content is
    // kept, which is what allows several frames to be built up in one buffer.
    std::string buffer = "xy";
    ASRRequestIdentity::appendFrame("a", std::string_view("b"), buffer);
    std::string expected = "xy";
    referenceFrame(expected, "a", "b");
    EXPECT_EQ(buffer, expected);
}

// --- Operation IDs ---------------------------------------------------------------------------------

TEST(ASRRequestIdentityTest, OperationIDsAgreeWithTheReferenceForATableOfInputs) {
    struct Case {
        std::string takeID;
        std::string kind;
        std::string lowerTakeID; // empty: no ID
        std::string canonicalKind;
    };
    const std::string take = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    // The take ID is lower-cased, and the kind is trimmed and lower-cased before hashing. A kind
    // may start with a digit, may contain : . _ - and /, and may have up to 128 characters. The
    // KELVIN SIGN row passes although other non-ASCII letters are refused, so the character check
    // has to apply to the lower-cased text.
    const std::vector<Case> cases = {
        {take, "short/biased", take, "short/biased"},
        {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "short/biased", take, "short/biased"},
        {take, " Chunk/3/Biased\n", take, "chunk/3/biased"},
        {take, "chunk/3/biased/recipe-v2-p7-cx-s16000-n32000/manual-retry-1", take,
         "chunk/3/biased/recipe-v2-p7-cx-s16000-n32000/manual-retry-1"},
        {take, "delete-take", take, "delete-take"},
        {take, "0:a.b_c-d", take, "0:a.b_c-d"},
        {take, std::string(128, 'k'), take, std::string(128, 'k')},
        {take, "\u212Aind", take, "kind"}, // KELVIN SIGN lower-cases to ASCII k
        {"00000000-0000-0000-0000-000000000000", "x", "00000000-0000-0000-0000-000000000000", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.takeID + " " + c.kind);
        // The result is optional, and a nullopt is unequal to any string, so a refused input fails
        // here too.
        EXPECT_EQ(ASRRequestIdentity::operationID(c.takeID, c.kind), referenceOperationID(c.lowerTakeID, c.canonicalKind));
    }
}

TEST(ASRRequestIdentityTest, OperationIDsNeedACanonicalUUIDAndAKind) {
    const std::string take = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    // Unlike the kind, the take ID is not trimmed: a space on either side is refused, as are
    // braces, missing or replaced hyphens and a digit outside hex. A kind is refused when it is
    // empty after trimming, starts with something other than a letter or digit, has a character
    // outside the allowed set or is longer than 128.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {" " + take, "short/biased"},
        {take + " ", "short/biased"},
        {"{" + take + "}", "short/biased"},
        {"3f2504e04f8941d39a0c0305e82c3301", "short/biased"},
        {"3f2504e0-4f89-41d3-9a0c-0305e82c330g", "short/biased"},
        {"3f2504e0_4f89-41d3-9a0c-0305e82c3301", "short/biased"},
        {"", "short/biased"},
        {take, ""},
        {take, "   "},
        {take, "_x"},
        {take, "-x"},
        {take, "/x"},
        {take, "short biased"},
        {take, "short+biased"},
        {take, "kürz"},
        {take, std::string(129, 'k')},
    };
    for (const auto& [takeID, kind] : refused)
        EXPECT_EQ(ASRRequestIdentity::operationID(takeID, kind), std::nullopt) << takeID << " " << kind;
}

TEST(ASRRequestIdentityTest, KindNormalizationIsIdempotent) {
    for (std::string kind : {" Chunk/3/Biased\n", "short/biased", "A:B.C_D-E/F"}) {
        // The normalized form has to pass through unchanged, so that a kind taken from earlier
        // headers leads to the same operation ID as the text it came from.
        auto once = ASRRequestIdentity::normalizedOperationKind(kind);
        ASSERT_TRUE(once) << kind;
        EXPECT_EQ(ASRRequestIdentity::normalizedOperationKind(*once), once);
    }
    EXPECT_EQ(ASRRequestIdentity::normalizedOperationKind(" Chunk/3/Biased\n"), "chunk/3/biased");
}

// --- Input digests -----------------------------------------------------------------------------------

TEST(ASRRequestIdentityTest, InputDigestsAgreeWithTheReferenceForATableOfInputs) {
    // Each row holds the arguments as a caller gives them and, in the normalized fields, what has
    // to reach the hash. Upload, temperature, duration and day have no second field because they
    // go in unchanged.
    struct Case {
        std::string what;
        std::string upload;
        std::string contentType, engine;
        std::optional<std::string> language, prompt;
        double temperature;
        std::uint64_t durationMs;
        std::string localDay, kind;
        // The values the digest must see.
        std::string normalizedContentType, normalizedEngine;
        std::optional<std::string> normalizedLanguage, normalizedPrompt;
        std::string canonicalKind;
    };
    // The explicit length of 12 is needed because the header contains zero bytes: without it the
    // string would end after "RIFF\x24". The upload therefore also shows that zero bytes are
    // hashed like others.
    const std::string wav = std::string("RIFF\x24\0\0\0WAVE", 12) + std::string(1000, '\x7f');
    // The second row turns " EN_us " into "en-us" but keeps the spaces of the prompt. In the third
    // a blank language and an empty prompt become absent, while an empty content type and engine
    // stay present and empty. It also takes the largest 64-bit duration and a negative zero.
    const std::vector<Case> cases = {
        {"plain", wav, "audio/wav", "groq", "en", "Names: Zoë", 0.0, 1000, "2026-12-12", "short/biased",
         "audio/wav", "groq", "en", "Names: Zoë", "short/biased"},
        {"normalized text parameters", wav, " Audio/FLAC ", "GROQ\n", " EN_us ", " keep  spaces ", 0.2, 0,
         "2024-02-29", " Chunk/1/Unbiased ", "audio/flac", "groq", "en-us", " keep  spaces ", "chunk/1/unbiased"},
        {"empty values", "", "", "", "   ", "", -0.0, std::numeric_limits<std::uint64_t>::max(), "0000-02-29", "x",
         "", "", std::nullopt, std::nullopt, "x"},
        {"absent values", "a", "audio/wav", "parakeet", std::nullopt, std::nullopt, 1e-300, 32000, "9999-12-31",
         "fallback/unbiased/prompt-drop", "audio/wav", "parakeet", std::nullopt, std::nullopt,
         "fallback/unbiased/prompt-drop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto digest = ASRRequestIdentity::inputDigest(c.upload, c.contentType, c.engine, c.language, c.prompt,
                                                      c.temperature, c.durationMs, c.localDay, c.kind);
        // The reference gets the normalized values and the code under test the original ones, so a
        // missing or additional normalization shows up as a different digest.
        EXPECT_EQ(digest, referenceInputDigest(c.upload, c.normalizedContentType, c.normalizedEngine,
                                               c.normalizedLanguage, c.normalizedPrompt, c.temperature, c.durationMs,
                                               c.localDay, c.canonicalKind));
    }
}

TEST(ASRRequestIdentityTest, InputDigestsSeparateWhatDiffersAndMergeWhatIsEquivalent) {
    // The defaults fix everything that a line below does not vary, so each comparison differs in
    // one value only.
    auto digest = [](std::optional<std::string> language, std::optional<std::string> prompt, double temperature,
                     std::string kind = "short/biased", std::string contentType = "audio/flac") {
        return ASRRequestIdentity::inputDigest("audio", contentType, "groq", language, prompt, temperature, 10,
                                               "2026-01-01", kind);
    };
    EXPECT_EQ(digest("EN_us", std::nullopt, 0), digest("en-US", std::nullopt, 0));
    EXPECT_EQ(digest("   ", std::nullopt, 0), digest(std::nullopt, std::nullopt, 0));
    // An empty prompt counts as absent, but a prompt of one space does not, as the next line
    // shows. The language differs here: blanks alone make it absent.
    EXPECT_EQ(digest(std::nullopt, "", 0), digest(std::nullopt, std::nullopt, 0));
    EXPECT_NE(digest(std::nullopt, " ", 0), digest(std::nullopt, std::nullopt, 0));
    // The two zeros compare equal as numbers but differ in the sign bit, which is part of the
    // hashed bytes.
    EXPECT_NE(digest(std::nullopt, std::nullopt, 0.0), digest(std::nullopt, std::nullopt, -0.0));
    EXPECT_NE(digest(std::nullopt, std::nullopt, 0, "short/unbiased"), digest(std::nullopt, std::nullopt, 0));
    EXPECT_EQ(digest(std::nullopt, std::nullopt, 0, "short/biased", "Audio/FLAC "), digest(std::nullopt, std::nullopt, 0));
}

TEST(ASRRequestIdentityTest, InputDigestsNeedAFiniteTemperatureARealDayAndAKind) {
    auto digest = [](double temperature, std::string day, std::string kind) {
        return ASRRequestIdentity::inputDigest("a", "audio/wav", "groq", std::nullopt, std::nullopt, temperature, 1, day,
                                               kind);
    };
    // The accepted call comes first. The later ones each spoil one argument of it, so the refusal
    // can be traced to that argument.
    EXPECT_TRUE(digest(0.5, "2026-12-12", "short/biased"));
    EXPECT_FALSE(digest(std::nan(""), "2026-12-12", "short/biased"));
    EXPECT_FALSE(digest(std::numeric_limits<double>::infinity(), "2026-12-12", "short/biased"));
    EXPECT_FALSE(digest(-std::numeric_limits<double>::infinity(), "2026-12-12", "short/biased"));
    EXPECT_FALSE(digest(0.5, "2026-12-32", "short/biased"));
    EXPECT_FALSE(digest(0.5, "2026-12-12", "_bad"));
}

TEST(ASRRequestIdentityTest, LocalDaysAreRealCalendarDaysInTheFixedForm) {
    // Years divisible by 400 are leap years, which makes 29 February valid in 2000 and 0000. 1900
    // in the list below is divisible by 100 but not by 400, so it has none.
    for (std::string day : {"2024-02-29", "2000-02-29", "0000-02-29", "2023-12-31", "2023-04-30", "1999-01-01"})
        EXPECT_TRUE(ASRRequestIdentity::isLocalDay(day)) << day;
    // Besides impossible dates, the form itself is checked: two-digit month and day, hyphens and
    // ASCII digits. "2024-04-1 " has the right length of ten and still fails, and so do full-width
    // digits.
    for (std::string day : {"2023-02-29", "1900-02-29", "2024-13-01", "2024-00-10", "2024-04-31", "2024-4-01",
                            "2024/04/01", "2024-04-00", "2024-04-1 ", " 2024-04-01", "２０２４-04-01", ""})
        EXPECT_FALSE(ASRRequestIdentity::isLocalDay(day)) << day;
}

TEST(ASRRequestIdentityTest, HeadersFromAContextCarryAllFourValues) {
    // The context is given an upper-case take ID and the kind has spaces and capitals. The headers
    // have to carry the normalized forms, because the operation ID and the digest are computed
    // from those.
    ASRTakeRequestContext context("3F2504E0-4F89-41D3-9A0C-0305E82C3301", "2026-12-12");
    auto headers = ASRRequestIdentity::headers(context, " Short/Biased ", "audio", "audio/wav", "groq", "en",
                                               std::nullopt, 0.0, 1000);
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->takeID, "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    EXPECT_EQ(headers->operationKind, "short/biased");
    EXPECT_EQ(headers->operationID, referenceOperationID(headers->takeID, "short/biased"));
    EXPECT_EQ(headers->inputDigest, referenceInputDigest("audio", "audio/wav", "groq", "en", std::nullopt, 0.0, 1000,
                                                         "2026-12-12", "short/biased"));
    // Pinned once from the reference, so that a fault shared by both implementations shows too.
    EXPECT_EQ(headers->operationID, "01cb2d7af764089000451f5a9ca50b168e22d9d033c12ade4f3bb65fd07a55a0");
    EXPECT_EQ(headers->inputDigest, "04e0605d72e59ebf44e4aec8ea75eff3e0eb559ef3b5aabea017abda20fb9890");

    // One unusable value, here the kind, means no headers at all instead of a set with a gap. The
    // calls below do the same for the temperature, the day and the take ID.
    EXPECT_FALSE(ASRRequestIdentity::headers(context, "bad kind", "a", "audio/wav", "groq", std::nullopt, std::nullopt, 0, 1));
    EXPECT_FALSE(ASRRequestIdentity::headers(context, "short/biased", "a", "audio/wav", "groq", std::nullopt,
                                             std::nullopt, std::nan(""), 1));
    // The context is built with a day in the wrong form, and the refusal comes only when headers
    // are asked for. The same holds for the take ID that is not a UUID.
    ASRTakeRequestContext badDay("3f2504e0-4f89-41d3-9a0c-0305e82c3301", "2026-2-1");
    EXPECT_FALSE(ASRRequestIdentity::headers(badDay, "short/biased", "a", "audio/wav", "groq", std::nullopt, std::nullopt, 0, 1));
    ASRTakeRequestContext notUUID("take-1", "2026-12-12");
    EXPECT_FALSE(ASRRequestIdentity::headers(notUUID, "short/biased", "a", "audio/wav", "groq", std::nullopt, std::nullopt, 0, 1));
}

} // namespace
} // namespace scrivet
