// The durable recipe and result records: recipe to request and back, their JSON forms byte for byte,
// the refusals of the readers and the directory sync.

#include "ScrivetMac/Durability/MacDurableRecords.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>

namespace scrivet {
namespace {

using Policy = DurableTakeRequestSnapshot::DestinationPolicy;
// Parsed from upper case on purpose: the request carries the lower-case form and the JSON record
// the upper-case one, and the tests below pin both.
const Uuid noteID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // Changes the first occurrence only. The text must contain `from`: otherwise find gives npos
    // and replace throws std::out_of_range.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The shared starting recipe, which tests copy and alter. It leaves the context unset, and its
// accented name and transform carry non-ASCII text through the conversions.
MacDurableRecipe focusedRecipe() {
    MacDurableRecipe recipe;
    // A SHA-256 digest is 32 bytes, so 64 hexadecimal digits.
    recipe.dictionarySHA256 = std::string(64, 'a');
    recipe.enhanceEnabled = false;
    recipe.mode = FormattingMode::polished;
    recipe.engine = TranscriptionEngine::parakeet;
    recipe.languages = {"fr", "de"};
    recipe.romanize = true;
    recipe.destination = MacDurableRecipe::FocusedApp{"Thunderbird Épistolier", "org.mozilla.thunderbird", 4242};
    recipe.autoApplyTransform = DurableTakeRequestSnapshot::CustomTransform{"Réponds poliment"};
    return recipe;
}

// Converts three recipes to requests and back: a slate, a named app and an unnamed app. The slate
// is a copy of the focused recipe, so only the destination can account for the differences between
// their requests.
TEST(DurableRecipeRequest, SlateAndFocusedRecipesMapToTheirRequestsAndBack) {
    MacDurableRecipe slate = focusedRecipe();
    slate.destination = MacDurableRecipe::Slate{noteID};
    const auto slateRequest = MacDurableRecipeRequest::request(slate, DurableChunkingPolicySnapshot::current());
    EXPECT_EQ(slateRequest.purpose, DurableTakePurpose::slate);
    EXPECT_EQ(slateRequest.destinationPolicy, Policy::slateRecordOnly);
    EXPECT_EQ(slateRequest.slateNoteID, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(slateRequest.historyDestinationLabel, "Slate");
    // The request's switch is optional, so this holds only when it is present and false; a dropped
    // value would fail.
    EXPECT_EQ(slateRequest.enhanceEnabled, false);
    EXPECT_EQ(slateRequest.asrPrompt, std::nullopt);
    EXPECT_EQ(slateRequest.chunkingPolicy, DurableChunkingPolicySnapshot::current());
    EXPECT_EQ(slateRequest.recoveryTranscriptPolicy,
              DurableTakeRequestSnapshot::RecoveryTranscriptPolicy::lastDurablePartialCheckpoint);
    // The reader returns an optional, so equality also proves that a recipe came back. The
    // chunking policy given beside the recipe does not disturb the result.
    EXPECT_EQ(MacDurableRecipeRequest::recipe(slateRequest), slate);

    const MacDurableRecipe focused = focusedRecipe();
    const auto request = MacDurableRecipeRequest::request(focused, std::nullopt);
    EXPECT_EQ(request.purpose, DurableTakePurpose::normal);
    EXPECT_EQ(request.destinationPolicy, Policy::liveLeaseThenHistoryOnly);
    EXPECT_EQ(request.slateNoteID, std::nullopt);
    EXPECT_EQ(request.historyDestinationLabel, "Thunderbird Épistolier");
    EXPECT_EQ(request.postCleanupTransform, focused.autoApplyTransform);
    EXPECT_EQ(request.chunkingPolicy, std::nullopt);
    // The absent chunking policy does not make the request invalid.
    EXPECT_TRUE(request.isValidForDurableCapture());
    // The round trip keeps the name and loses the bundle and process identifiers.
    MacDurableRecipe expected = focused;
    expected.destination = MacDurableRecipe::FocusedApp{"Thunderbird Épistolier", std::nullopt, std::nullopt};
    EXPECT_EQ(MacDurableRecipeRequest::recipe(request), expected);

    MacDurableRecipe unnamed = focused;
    // The label carries only the name. With no name it stays empty although a bundle and a process
    // are given, and the recipe read back is a focused app with all three fields empty.
    unnamed.destination = MacDurableRecipe::FocusedApp{std::nullopt, "org.example", 7};
    const auto unnamedRequest = MacDurableRecipeRequest::request(unnamed, std::nullopt);
    EXPECT_EQ(unnamedRequest.historyDestinationLabel, std::nullopt);
    EXPECT_EQ(MacDurableRecipeRequest::recipe(unnamedRequest)->destination,
              (std::variant<MacDurableRecipe::FocusedApp, MacDurableRecipe::Slate>(MacDurableRecipe::FocusedApp{})));
}

// Each case overrides purpose, policy and note on a request that is otherwise good, so a refusal
// can only come from that combination. A slate needs its own policy and a note that parses as a
// UUID; a normal take needs the live policy and no note.
TEST(DurableRecipeRequest, RequestsNoRecipeCanExpressGiveNone) {
    const auto base = MacDurableRecipeRequest::request(focusedRecipe(), std::nullopt);
    struct Case {
        const char* name;
        DurableTakePurpose purpose;
        Policy policy;
        std::optional<std::string> note;
        bool expressible;
    };
    // The first case is the control: it shows that the base can be expressed as a slate, and that
    // an upper-case note is read as well as the lower-case one the writer produces.
    const Case cases[] = {
        {"slate with a note", DurableTakePurpose::slate, Policy::slateRecordOnly, noteID.uppercaseString(), true},
        {"slate, note not a UUID", DurableTakePurpose::slate, Policy::slateRecordOnly, "note-1", false},
        {"slate without a note", DurableTakePurpose::slate, Policy::slateRecordOnly, std::nullopt, false},
        {"slate with the live policy", DurableTakePurpose::slate, Policy::liveLeaseThenHistoryOnly,
         noteID.lowercaseString(), false},
        {"normal carrying a note", DurableTakePurpose::normal, Policy::liveLeaseThenHistoryOnly,
         noteID.lowercaseString(), false},
        {"normal with the slate policy", DurableTakePurpose::normal, Policy::slateRecordOnly, std::nullopt, false},
        {"command", DurableTakePurpose::command, Policy::liveLeaseThenHistoryOnly, std::nullopt, false},
        {"onboarding", DurableTakePurpose::onboarding, Policy::liveLeaseThenHistoryOnly, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto request = base;
        request.purpose = c.purpose;
        request.destinationPolicy = c.policy;
        request.slateNoteID = c.note;
        EXPECT_EQ(MacDurableRecipeRequest::recipe(request).has_value(), c.expressible) << c.name;
    }
    // The base has the switch off, so reading true here shows that an absent switch defaults to on
    // and is not left over from the recipe.
    auto noSwitch = base;
    noSwitch.enhanceEnabled = std::nullopt;
    EXPECT_TRUE(MacDurableRecipeRequest::recipe(noSwitch)->enhanceEnabled);
}

// The expected strings are the stored format: a change in key order, spacing or treatment of
// absent values fails here. Keys come out alphabetically while arrays keep their order, and
// non-ASCII text is written as UTF-8 rather than escaped.
TEST(DurableRecordJson, EncoderWritesCompactSortedGoldens) {
    const auto encoder = MacDurableDisk::encoder();
    // The absent language leaves no key at all, whereas the empty term lists are still written as
    // [].
    EXPECT_EQ(encoder.encode(MacDurableResult{"zoe", "Zoë.", false, std::nullopt, {}, {}}),
              R"({"cleaned":"Zoë.","hintTerms":[],"promptTerms":[],"raw":"zoe","usedLLM":false})");
    EXPECT_EQ(encoder.encode(MacDurableResult{"a", "b", true, "fr", {"Łukasz", "Ærø"}, {"Zoë"}}),
              R"({"cleaned":"b","hintTerms":["Zoë"],"language":"fr","promptTerms":["Łukasz","Ærø"],"raw":"a","usedLLM":true})");

    // With only the process set, the destination holds that one key. The alternative's name,
    // focusedApp or slate, wraps its fields and is what tells the reader which kind it is.
    MacDurableRecipe onlyProcess = focusedRecipe();
    onlyProcess.destination = MacDurableRecipe::FocusedApp{std::nullopt, std::nullopt, 4242};
    onlyProcess.autoApplyTransform = DurableTakeRequestSnapshot::BuiltinTransform{"tidy"};
    EXPECT_EQ(encoder.encode(onlyProcess),
              R"({"autoApplyTransform":{"builtin":{"wireID":"tidy"}},"destination":{"focusedApp":{"processID":4242}},)"
              R"("dictionarySHA256":")" + std::string(64, 'a') +
                  R"(","engine":"parakeet","enhanceEnabled":false,"languages":["fr","de"],"mode":"polished","romanize":true})");
    MacDurableRecipe slate = onlyProcess;
    slate.autoApplyTransform.reset();
    slate.destination = MacDurableRecipe::Slate{noteID};
    slate.context = DestinationContext{DestinationContext::Kind::email, "Mail", "To", "Bonjour"};
    const std::string slateJson = encoder.encode(slate);
    // Looks for the destination alone; the decoding below covers the other fields, the context
    // among them.
    EXPECT_NE(slateJson.find(R"("destination":{"slate":{"noteID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}})"),
              std::string::npos);
    EXPECT_EQ(MacDurableDisk::decodeRecipe(slateJson), slate);
    // Unlike the round trip through a request, the record keeps the bundle and process
    // identifiers.
    EXPECT_EQ(MacDurableDisk::decodeRecipe(encoder.encode(focusedRecipe())), focusedRecipe());
}

TEST(DurableRecordJson, ReadersRefuseWhatIsNotARecordWithADecodingError) {
    const std::string sha(64, 'a');
    // Starts with a comma and ends with the brace that closes the whole record, so each case puts
    // an opening brace and a destination in front. The pieces join into a complete record in which
    // only the tested part is wrong.
    const std::string recipeTail = R"(,"dictionarySHA256":")" + sha +
                                   R"(","engine":"groq","enhanceEnabled":true,"languages":[],"mode":"clean","romanize":false})";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> message; // when the exact text matters
    };
    // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit integer can hold. An
    // empty focusedApp is a valid destination, which is why the cases about the mode and the
    // missing keys use it.
    const Case recipes[] = {
        {"no destination key", R"({"destination":{})" + recipeTail, "Invalid number of keys found, expected one."},
        {"two destination keys",
         R"({"destination":{"focusedApp":{},"slate":{"noteID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}})" + recipeTail,
         "Invalid number of keys found, expected one."},
        {"unknown destination", R"({"destination":{"window":{}})" + recipeTail, std::nullopt},
        {"note not a UUID", R"({"destination":{"slate":{"noteID":"x"}})" + recipeTail, std::nullopt},
        {"process out of range", R"({"destination":{"focusedApp":{"processID":4294967296}})" + recipeTail, std::nullopt},
        {"unknown mode", R"({"destination":{"focusedApp":{}})" + replaced(recipeTail, R"("clean")", R"("loud")"),
         std::nullopt},
        {"missing key", R"({"destination":{"focusedApp":{}}})", std::nullopt},
        {"not an object", "[1,2]", std::nullopt},
        {"not JSON", "{\"destination\":", std::nullopt},
    };
    for (const auto& c : recipes) {
        // Caught by hand rather than with EXPECT_THROW, because the kind of error matters and, for
        // the wrong number of destination keys, its exact text too.
        try {
            (void)MacDurableDisk::decodeRecipe(c.bytes);
            ADD_FAILURE() << c.name << " was read";
        } catch (const ScrivetError& error) {
            EXPECT_TRUE(error.is<ScrivetError::Decoding>()) << c.name << ": " << error.text();
            if (c.message) {
                EXPECT_EQ(error, ScrivetError::decoding(*c.message)) << c.name;
            }
        }
    }
    // Unknown keys are ignored; a null optional reads as absent.
    EXPECT_NO_THROW((void)MacDurableDisk::decodeRecipe(R"({"extra":1,"context":null,"destination":{"focusedApp":{}})" +
                                                      recipeTail));
    // Four results with one fault each: a number among the terms, a string for the flag, no
    // promptTerms, and a number as language. The language may be absent, but when present it must
    // be a string.
    const char* results[] = {
        R"({"cleaned":"b","hintTerms":[],"promptTerms":[1],"raw":"a","usedLLM":true})",
        R"({"cleaned":"b","hintTerms":[],"promptTerms":[],"raw":"a","usedLLM":"yes"})",
        R"({"cleaned":"b","hintTerms":[],"raw":"a","usedLLM":true})",
        R"({"cleaned":"b","hintTerms":[],"promptTerms":[],"raw":"a","usedLLM":true,"language":7})",
    };
    for (const char* bytes : results) {
        try {
            (void)MacDurableDisk::decodeResult(bytes);
            ADD_FAILURE() << bytes << " was read";
        } catch (const ScrivetError& error) {
            EXPECT_TRUE(error.is<ScrivetError::Decoding>()) << bytes;
        }
    }
    // The cleaned text alone fills the limit, so the keys around it push the record over. It is
    // otherwise well formed, which leaves its size as the reason for the refusal.
    std::string huge = R"({"cleaned":")" + std::string(MacDurableDisk::maximumRecordBytes, 'x') +
                       R"(","hintTerms":[],"promptTerms":[],"raw":"","usedLLM":false})";
    EXPECT_THROW((void)MacDurableDisk::decodeResult(huge), ScrivetError);
}

TEST(DurableRecordJson, ResultsCompareMemberwiseAndOrderMatters) {
    const MacDurableResult a{"r", "c", true, "en", {"Zoë", "Åsa"}, {}};
    MacDurableResult b = a;
    // The same two terms in the other order make a different result, so code that reorders them
    // changes the record.
    std::swap(b.promptTerms[0], b.promptTerms[1]);
    EXPECT_NE(a, b);
    EXPECT_EQ(MacDurableDisk::decodeResult(MacDurableDisk::encoder().encode(a)), a);
}

// The missing folder is a child of one that exists, so only the last path component is at fault.
TEST(DurableDisk, ForceDirectorySyncsAFolderAndRefusesAMissingOneWithEIO) {
    testsupport::TemporaryDirectory folder;
    EXPECT_NO_THROW(MacDurableDisk::forceDirectory(folder.path()));
    try {
        MacDurableDisk::forceDirectory(folder.path() / "missing");
        ADD_FAILURE() << "a missing folder was synced";
    } catch (const std::system_error& error) {
        // The system's usual code for a missing path is ENOENT; callers of forceDirectory get EIO
        // instead and cannot recognise a missing folder by its code.
        EXPECT_EQ(error.code().value(), EIO);
    }
}

} // namespace
} // namespace scrivet
