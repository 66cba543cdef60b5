/*
 * Checks which take requests may be captured durably, and how a capture manifest is kept in two
 * fixed-size slots. The request tests start from one valid request, change it, and look at its
 * JSON form, its field limits and its total size. The manifest tests put that same request into a
 * manifest, encode it into a slot of 4,096 bytes, decode it again and check which of two slots a
 * reader takes. Size limits are approached by measuring the dumped JSON and padding one field by
 * the difference, so the tests hold even if other fields change length.
 */
#include "ScrivetCore/Durability/CaptureManifest.hpp"
#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"

#include "DurabilityTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace scrivet {
namespace {

using testing::sampleIdentity;
using testing::TemporaryRoot;
using testing::writeWholeFile;
using Request = DurableTakeRequestSnapshot;

// The baseline for the tables below: it has to be valid as it stands, or a case that expects
// rejection would pass for the wrong reason. It leaves asrPrompt, destinationContext, slateNoteID
// and postCleanupTransform unset, which the test of absent keys relies on.
Request validRequest() {
    Request request;
    request.mode = FormattingMode::polished;
    request.engine = TranscriptionEngine::parakeet;
    request.languages = {"en", "de"};
    request.enhanceEnabled = true;
    request.dictionarySHA256 = std::string(64, 'a');
    request.historyDestinationLabel = "Mail";
    request.chunkingPolicy = DurableChunkingPolicySnapshot::current();
    return request;
}

// Only the generation varies between calls; the offset of 1234 and the frame count of 1600 are
// picked up again by the tests on slot choice and JSON order.
CaptureManifest manifestOf(std::uint64_t generation) {
    CaptureManifest manifest;
    manifest.generation = generation;
    manifest.identity = sampleIdentity();
    manifest.recoveryRequest = validRequest();
    manifest.state = CaptureManifestState::recording;
    manifest.durableJournalOffset = 1234;
    manifest.durableSourceCursors = {{"main", 9}};
    manifest.durableComposedFrameCount = 1600;
    manifest.updatedAt = Date(std::chrono::seconds(1797000000));
    return manifest;
}

TEST(DurableTakeRequestSnapshot, JsonRoundTripsExactlyWith32BitSilenceThreshold) {
    auto request = validRequest();
    // The next float above 0.012f. If the threshold were written with too few digits, it would
    // read back as a neighbouring value and the comparison below would fail.
    request.chunkingPolicy->silenceThreshold = std::nextafter(0.012f, 1.0f);
    request.postCleanupTransform = Request::CustomTransform{"Make it / formal"};
    request.destinationContext = DestinationContext{DestinationContext::Kind::email, "Mail", "body", "Hi"};
    const std::string text = dumpJson(Json(request));
    // The slash in "Make it / formal" has to be written plainly, not as an escaped slash.
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    const auto back = parseJson(text).get<Request>();
    EXPECT_EQ(back, request);
    EXPECT_EQ(back.chunkingPolicy->silenceThreshold, request.chunkingPolicy->silenceThreshold);
    // Encoding the decoded request must give the same text byte for byte, not just an equal
    // object.
    EXPECT_EQ(dumpJson(Json(back)), text);
    // Absent optionals are left out and read back absent.
    Request bare = validRequest();
    // Three optionals are cleared here and the other four were never set, which together gives the
    // seven keys that must be missing.
    bare.enhanceEnabled.reset();
    bare.historyDestinationLabel.reset();
    bare.chunkingPolicy.reset();
    const auto bareJson = Json(bare);
    for (const char* key : {"enhanceEnabled", "asrPrompt", "destinationContext", "slateNoteID", "historyDestinationLabel",
                            "postCleanupTransform", "chunkingPolicy"})
        EXPECT_FALSE(bareJson.contains(key)) << key;
    EXPECT_EQ(bareJson.get<Request>(), bare);
}

TEST(DurableTakeRequestSnapshot, PostCleanupTransformHasExactlyOneKey) {
    EXPECT_EQ(dumpJson(Json(Request::PostCleanupTransform(Request::BuiltinTransform{"polish"}))),
              R"({"builtin":{"wireID":"polish"}})");
    // Two known keys and no key at all are both refused, with the same error.
    for (const char* text : {R"({"builtin":{"wireID":"a"},"custom":{"instruction":"b"}})", "{}"}) {
        try {
            parseJson(text).get<Request::PostCleanupTransform>();
            FAIL() << text;
        } catch (const ScrivetError& error) {
            EXPECT_EQ(error, ScrivetError::decoding("Invalid number of keys found, expected one.")) << text;
        }
    }
    // Unknown keys do not count towards the one that is expected: "other" is skipped beside
    // "custom", and "more" is skipped inside it.
    EXPECT_EQ(parseJson(R"({"other":1,"custom":{"instruction":"x","more":2}})").get<Request::PostCleanupTransform>(),
              Request::PostCleanupTransform(Request::CustomTransform{"x"}));
}

// Each case applies one change to a fresh valid request, and many limits are tried on both sides.
TEST(DurableTakeRequestSnapshot, ValidityRules) {
    struct Case {
        const char* name;
        std::function<void(Request&)> change;
        bool valid;
    };
    // Lengths are counted in bytes, and surrounding blanks count too. The prompt of 1,023 letters
    // plus "é", two bytes in UTF-8, comes to 1,025 and fails. A custom instruction of 2 spaces and
    // 498 letters is 500 and passes, while 499 letters and 2 spaces is 501 and fails. A slate take
    // needs both its own destination policy and a note, and a normal take may have neither. The
    // overlap must be smaller than the minimum chunk, so equal values are refused.
    const Case cases[] = {
        {"as built", [](Request&) {}, true},
        {"command", [](Request& r) { r.purpose = DurableTakePurpose::command; }, false},
        {"onboarding", [](Request& r) { r.purpose = DurableTakePurpose::onboarding; }, false},
        {"no languages", [](Request& r) { r.languages.clear(); }, false},
        {"16 of 32 bytes", [](Request& r) { r.languages.assign(16, std::string(32, 'x')); }, true},
        {"17 languages", [](Request& r) { r.languages.assign(17, "en"); }, false},
        {"empty language", [](Request& r) { r.languages = {""}; }, false},
        {"33-byte language", [](Request& r) { r.languages = {std::string(33, 'x')}; }, false},
        {"prompt 1024", [](Request& r) { r.asrPrompt = std::string(1024, 'p'); }, true},
        {"prompt 1025 by a multibyte character", [](Request& r) { r.asrPrompt = std::string(1023, 'p') + "é"; }, false},
        {"upper-case hash", [](Request& r) { r.dictionarySHA256 = std::string(64, 'A'); }, false},
        {"63 digits", [](Request& r) { r.dictionarySHA256 = std::string(63, 'a'); }, false},
        {"65 digits", [](Request& r) { r.dictionarySHA256 = std::string(65, 'a'); }, false},
        {"builtin promptEngineer", [](Request& r) { r.postCleanupTransform = Request::BuiltinTransform{"promptEngineer"}; }, true},
        {"builtin empty", [](Request& r) { r.postCleanupTransform = Request::BuiltinTransform{""}; }, false},
        {"builtin 81", [](Request& r) { r.postCleanupTransform = Request::BuiltinTransform{std::string(81, 'a')}; }, false},
        {"builtin space", [](Request& r) { r.postCleanupTransform = Request::BuiltinTransform{"a b"}; }, false},
        {"builtin slash", [](Request& r) { r.postCleanupTransform = Request::BuiltinTransform{"a/b"}; }, false},
        {"builtin colon", [](Request& r) { r.postCleanupTransform = Request::BuiltinTransform{"a:b"}; }, false},
        {"custom blank", [](Request& r) { r.postCleanupTransform = Request::CustomTransform{" \n\t "}; }, false},
        {"custom 500 with spaces", [](Request& r) { r.postCleanupTransform = Request::CustomTransform{"  " + std::string(498, 'x')}; }, true},
        {"custom 501", [](Request& r) { r.postCleanupTransform = Request::CustomTransform{std::string(499, 'x') + "  "}; }, false},
        {"blank label", [](Request& r) { r.historyDestinationLabel = "   "; }, false},
        {"no label", [](Request& r) { r.historyDestinationLabel.reset(); }, true},
        {"label 256", [](Request& r) { r.historyDestinationLabel = std::string(256, 'l'); }, true},
        {"label 257", [](Request& r) { r.historyDestinationLabel = std::string(257, 'l'); }, false},
        {"sample 240", [](Request& r) { r.destinationContext = DestinationContext{DestinationContext::Kind::chat, "", "", std::string(240, 's')}; }, true},
        {"sample 241", [](Request& r) { r.destinationContext = DestinationContext{DestinationContext::Kind::chat, "", "", std::string(241, 's')}; }, false},
        {"normal with note", [](Request& r) { r.slateNoteID = "n"; }, false},
        {"normal slate policy", [](Request& r) { r.destinationPolicy = Request::DestinationPolicy::slateRecordOnly; }, false},
        {"slate", [](Request& r) { r.purpose = DurableTakePurpose::slate; r.destinationPolicy = Request::DestinationPolicy::slateRecordOnly; r.slateNoteID = "n"; }, true},
        {"slate without note", [](Request& r) { r.purpose = DurableTakePurpose::slate; r.destinationPolicy = Request::DestinationPolicy::slateRecordOnly; }, false},
        {"slate note 257", [](Request& r) { r.purpose = DurableTakePurpose::slate; r.destinationPolicy = Request::DestinationPolicy::slateRecordOnly; r.slateNoteID = std::string(257, 'n'); }, false},
        {"overlap equals min", [](Request& r) { r.chunkingPolicy->overlapSeconds = r.chunkingPolicy->minChunkSeconds; }, false},
        {"version 3", [](Request& r) { r.chunkingPolicy->version = 3; }, false},
        {"rate 0", [](Request& r) { r.chunkingPolicy->sampleRate = 0; }, false},
        {"rate 192001", [](Request& r) { r.chunkingPolicy->sampleRate = 192001; }, false},
        {"threshold 1.5", [](Request& r) { r.chunkingPolicy->silenceThreshold = 1.5f; }, false},
        {"threshold NaN", [](Request& r) { r.chunkingPolicy->silenceThreshold = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"threshold 1", [](Request& r) { r.chunkingPolicy->silenceThreshold = 1.0f; }, true},
        {"gate 0", [](Request& r) { r.chunkingPolicy->shortDictationGateSeconds = 0; }, true},
    };
    for (const auto& c : cases) {
        auto request = validRequest();
        c.change(request);
        EXPECT_EQ(request.isValidForDurableCapture(), c.valid) << c.name;
    }
    // The current snapshot must convert to the same parameters as the defaults; a snapshot with an
    // unsupported version converts to nothing instead of falling back to them.
    EXPECT_EQ(DurableChunkingPolicySnapshot::current().parameters(), ChunkedTranscriptionParameters::defaults());
    auto invalid = DurableChunkingPolicySnapshot::current();
    invalid.version = 0;
    EXPECT_FALSE(invalid.parameters());
}

TEST(DurableTakeRequestSnapshot, JsonOf2048BytesFitsAnd2049DoesNot) {
    auto request = validRequest();
    request.historyDestinationLabel.reset();
    // An empty prompt is still written as a key, so the base already contains the key and its
    // quotes, and each added letter makes the JSON exactly one byte longer.
    request.asrPrompt = "";
    const auto base = dumpJson(Json(request)).size();
    request.asrPrompt = std::string(2048 - base, 'p');
    ASSERT_EQ(dumpJson(Json(request)).size(), 2048u);
    EXPECT_FALSE(request.isValidForDurableCapture()); // prompt above 1,024 bytes
    // Spread the bytes over fields within their own limits.
    request.asrPrompt = std::string(1000, 'p');
    // One letter is put in first to measure the fixed cost of the transform. That letter is
    // already part of the rest, hence the 1 in the next length: with a rest of 1,600, 449 letters
    // give 2,048 bytes and 450 give 2,049. The transform has to stay within its own limit of 500
    // bytes, or that limit would cause the rejection instead of the total.
    request.postCleanupTransform = Request::CustomTransform{std::string(1, 'c')};
    const auto rest = dumpJson(Json(request)).size();
    request.postCleanupTransform = Request::CustomTransform{std::string(1 + 2048 - rest, 'c')};
    ASSERT_EQ(dumpJson(Json(request)).size(), 2048u);
    EXPECT_TRUE(request.isValidForDurableCapture());
    request.postCleanupTransform = Request::CustomTransform{std::string(2 + 2048 - rest, 'c')};
    EXPECT_FALSE(request.isValidForDurableCapture());
}

// A slot starts with four marker bytes, then a four-byte length and a four-byte checksum. The JSON
// begins at byte 12, and zeros fill the slot up to 4,096 bytes.
TEST(CaptureManifest, SlotRoundTripsWithSortedCompactJson) {
    const auto manifest = manifestOf(3);
    const auto slot = CaptureManifestSlots::encode(manifest);
    ASSERT_EQ(slot.size(), 4096u);
    EXPECT_EQ(slot.substr(0, 4), "VMMF");
    // The JSON ends at the first zero byte after the header, which is where the padding starts.
    const auto json = parseJson(slot.substr(12, slot.find('\0', 12) - 12));
    // The 31 characters stop in the middle of the value 1600, so they cover the first key and the
    // compact form without a space after the colon.
    EXPECT_EQ(dumpJson(json).substr(0, 31), R"({"durableComposedFrameCount":16)");
    EXPECT_EQ(CaptureManifestSlots::decodeBytes(slot), manifest);
    auto without = manifest;
    // An absent frame count must leave no key behind and must read back as absent, not as zero.
    without.durableComposedFrameCount.reset();
    const auto withoutSlot = CaptureManifestSlots::encode(without);
    EXPECT_EQ(withoutSlot.find("durableComposedFrameCount"), std::string::npos);
    EXPECT_EQ(CaptureManifestSlots::decodeBytes(withoutSlot), without);
}

TEST(CaptureManifest, ReadingRuleTakesTheValidSlotOfTheHigherGeneration) {
    TemporaryRoot root;
    const auto zero = root.path() / "manifest.0", one = root.path() / "manifest.1";
    auto write = [](const std::filesystem::path& path, std::string bytes) { writeWholeFile(path, bytes); };
    // Slots filled with zeros count as holding no manifest, so there is nothing to read yet.
    write(zero, std::string(4096, '\0'));
    write(one, std::string(4096, '\0'));
    EXPECT_FALSE(CaptureManifestSlots::readLatest(root.path()));
    write(one, CaptureManifestSlots::encode(manifestOf(7)));
    auto damaged = CaptureManifestSlots::encode(manifestOf(8));
    // Byte 9 lies within the checksum, which takes up bytes 8 to 11. Generation 8 is the higher
    // one, but its slot no longer matches its checksum, so the reader falls back to generation 7
    // in the other slot.
    damaged[9] ^= 1;
    write(zero, damaged);
    EXPECT_EQ(CaptureManifestSlots::readLatest(root.path())->generation, 7u);
    // With generation 5 in both slots, slot 0 wins. The two differ only in the journal offset,
    // 1234 in slot 1 and 1 in slot 0, which shows which one was read.
    auto tie = manifestOf(5);
    write(one, CaptureManifestSlots::encode(tie));
    tie.durableJournalOffset = 1;
    write(zero, CaptureManifestSlots::encode(tie));
    EXPECT_EQ(CaptureManifestSlots::readLatest(root.path())->durableJournalOffset, 1u);
    // Slots that do not decode.
    EXPECT_FALSE(CaptureManifestSlots::decodeBytes(std::string("VMMF\0\0\0\0\0\0\0", 11)));
    // Cut after 40 bytes, the slot keeps its whole header but only 28 bytes of JSON, fewer than
    // the header announces.
    std::string longer = CaptureManifestSlots::encode(manifestOf(1)).substr(0, 40);
    EXPECT_FALSE(CaptureManifestSlots::decodeBytes(longer));
    // This frame has a correct marker, length and checksum, so it can only be refused because its
    // JSON lacks the manifest's fields.
    const std::string notManifest = R"({"a":1})";
    std::string foreign("VMMF");
    // The length is big-endian: three zero bytes, then 7 for the seven characters of the JSON. One
    // byte is enough only because the text is this short.
    foreign += std::string("\0\0\0", 3) + char(notManifest.size());
    const auto crc = CaptureJournalCodec::crc32(notManifest);
    // Appends the checksum with its highest byte first, shifting by 24, 16, 8 and then 0 bits.
    for (int i = 3; i >= 0; --i) foreign.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
    EXPECT_FALSE(CaptureManifestSlots::decodeBytes(foreign + notManifest));
    // A slot file that does not exist yields no manifest instead of an exception.
    EXPECT_FALSE(CaptureManifestSlots::decode(root.path() / "missing"));
}

TEST(CaptureManifest, JsonOf4084BytesFitsAnd4085Overflows) {
    auto manifest = manifestOf(1);
    manifest.identity.ownerID = "";
    // With an empty owner the dump gives the size of everything else. Padding the owner to 4,084
    // bytes of JSON fills the slot exactly, since the header takes the other 12 of 4,096.
    const auto base = dumpJson(Json(manifest)).size();
    manifest.identity.ownerID = std::string(4084 - base, 'o');
    const auto slot = CaptureManifestSlots::encode(manifest);
    // The closing brace sits on the very last byte, so no padding is left and the decoder cannot
    // depend on a zero after the JSON.
    EXPECT_EQ(slot[4095], '}');
    // One more letter makes 4,085 bytes. Encoding must then throw, because cutting the JSON short
    // would leave a slot that cannot be read.
    manifest.identity.ownerID += 'o';
    try {
        CaptureManifestSlots::encode(manifest);
        FAIL();
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::invalidAudio("manifest slot overflow"));
    }
}

// Checks whether an identity and a request will fit a manifest slot before any manifest is
// written.
TEST(CaptureManifest, CapacityCheck) {
    struct Case {
        const char* name;
        std::function<void(DurableTakeIdentity&, Request&)> change;
        bool valid;
    };
    // This check is about room, not about the request's own rules: a prompt of 3,000 bytes passes
    // here although isValidForDurableCapture refuses more than 1,024. At 3,400 bytes the rest of
    // the manifest no longer fits beside it. The identity has limits of its own, for example an
    // owner of 256 bytes passes and one of 257 does not.
    const Case cases[] = {
        {"as built", [](auto&, auto&) {}, true},
        {"take not a UUID", [](auto& i, auto&) { i.takeID = "take-1"; }, false},
        {"empty day", [](auto& i, auto&) { i.localDay = ""; }, false},
        {"day of 33", [](auto& i, auto&) { i.localDay = std::string(33, 'd'); }, false},
        {"owner 256", [](auto& i, auto&) { i.ownerID = std::string(256, 'o'); }, true},
        {"owner 257", [](auto& i, auto&) { i.ownerID = std::string(257, 'o'); }, false},
        {"session 129", [](auto& i, auto&) { i.sessionGeneration = std::string(129, 's'); }, false},
        {"recipe 2", [](auto& i, auto&) { i.recipeVersion = 2; }, false},
        {"request leaves too little room", [](auto&, auto& r) { r.asrPrompt = std::string(3400, 'p'); }, false},
        {"request just fits", [](auto&, auto& r) { r.asrPrompt = std::string(3000, 'p'); }, true},
    };
    for (const auto& c : cases) {
        // Both parts are built anew for each case, so one case's change cannot spoil the next.
        auto identity = sampleIdentity();
        auto request = validRequest();
        c.change(identity, request);
        EXPECT_EQ(CaptureManifestSlots::capacityIsValid(identity, request), c.valid) << c.name;
    }
}

} // namespace
} // namespace scrivet
