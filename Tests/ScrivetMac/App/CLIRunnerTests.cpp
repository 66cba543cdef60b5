#include "ScrivetMac/App/CLIRunner.hpp"

#include "ModeRunning.hpp"
#include "ScrivetMac/App/CanonicalWAVCheck.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendStandIn.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace scrivet;
using namespace scrivet::test;
using scrivet::testsupport::ModeRun;
using scrivet::testsupport::ModeRunner;

namespace {

// Builds two seconds of audio at 16 kHz: 8000 samples of silence, 16000 of a 330 Hz tone at a
// quarter of full scale, then 8000 of silence. The result is the same on each call, so a test can
// build it again and compare it byte for byte with what was uploaded.
std::string toneBetweenSilences() {
    std::vector<float> pcm(8000, 0.0f);
    for (std::size_t i = 0; i < 16000; ++i)
        pcm.push_back(0.25f * float(std::sin(double(i) * 2.0 * 3.14159265 * 330.0 / 16000.0)));
    pcm.resize(pcm.size() + 8000, 0.0f);
    return WAVEncoder::encode(pcm, 16000, 1.0f);
}

TEST(CLITerms, ValuesSplitAtTheFirstColonAndCommasWithoutEmptyPieces) {
    using Term = CLIRunner::Term;
    // Colons at the front are skipped before the split, so "::a:b" gives the term "a" with the
    // variant "b". After that only the first colon separates: "a:b:c" keeps "b:c" as one variant.
    // A value with nothing but colons has no term and gives nullopt.
    const struct {
        const char* value;
        std::optional<Term> expected;
    } cases[] = {
        {"Acme", Term{"Acme", {}}},
        {"Acme:", Term{"Acme", {}}},
        {"Acme:ack me,ak mee", Term{"Acme", {"ack me", "ak mee"}}},
        {"a:b:c", Term{"a", {"b:c"}}},
        {":Acme", Term{"Acme", {}}},
        {"::a:b", Term{"a", {"b"}}},
        {"Acme:,ack me,,", Term{"Acme", {"ack me"}}},
        {" Acme : ack me ", Term{" Acme ", {" ack me "}}}, // nothing is trimmed here
        {"", std::nullopt},
        {":::", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CLIRunner::parseTerm(c.value), c.expected) << '"' << c.value << '"';
}

TEST(CLITerms, EveryTermWithAValueBecomesAManualEntry) {
    // Reduces each dictionary entry to its canonical form and variants, so the comparisons below
    // depend on nothing else an entry may hold.
    const auto canonicals = [](const std::vector<std::string>& args) {
        std::vector<std::pair<std::string, std::vector<std::string>>> entries;
        for (const auto& entry : CLIRunner::dictionary(args).all()) entries.push_back({entry.canonical, entry.variants});
        return entries;
    };
    using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;
    EXPECT_EQ(canonicals({"--cli", "take.wav"}), Entries{});
    EXPECT_EQ(canonicals({"--cli", "take.wav", "--term"}), Entries{}); // "--term" last adds nothing
    // Terms count on either side of "--cli" and keep the order in which they were given.
    EXPECT_EQ(canonicals({"--term", "Acme:ack me", "--cli", "take.wav", "--term", "Zylo"}),
              (Entries{{"Acme", {"ack me"}}, {"Zylo", {}}}));
    // Values for which parseTerm finds no term are passed over without an error.
    EXPECT_EQ(canonicals({"--term", "", "--term", ":", "--cli", "take.wav"}), Entries{});
}

TEST(CLIResult, IsPrettyPrintedWithSortedKeysAndTruncatedMilliseconds) {
    CLIRunner::Tally tally;
    tally.raw = "deploy it";
    tally.cleaned = "Deploy it.";
    tally.usedLLM = true;
    // The values are picked so that rounding would show: 0.4129 s is 412.9 ms and must print as
    // 412, and 0.9999 s must print as 999, not 1000.
    tally.finalSeconds = 0.4129;
    tally.firstCleanSeconds = 0.9999;
    tally.totalSeconds = 1.25;
    EXPECT_EQ(CLIRunner::resultText(tally), "{\n"
                                            "  \"cleaned\": \"Deploy it.\",\n"
                                            "  \"ms_to_final_transcript\": 412,\n"
                                            "  \"ms_to_first_clean_token\": 999,\n"
                                            "  \"ms_total\": 1250,\n"
                                            "  \"raw\": \"deploy it\",\n"
                                            "  \"usedLLM\": true\n"
                                            "}");
}

// --cli against the in-process test backend standing in for the batch API.
struct CLIRun : ::testing::Test {
    // The base URL points the run at the in-process backend, so the backend has to exist before
    // the environment is filled in.
    CLIRun() {
        runner.environment = {{"GROQ_API_KEY", "gsk-test"}, {"GROQ_BASE_URL", cleanup.batchBaseURL()}};
        wav = runner.folder.write("take.wav", toneBetweenSilences()).string();
    }

    // Checks that the output ends with a newline, then parses it. The checks are EXPECT because
    // gtest's ASSERT macros return without a value and so cannot be used in a function that
    // returns one.
    static nlohmann::json resultOf(const ModeRun& run) {
        EXPECT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), '\n');
        return nlohmann::json::parse(run.out);
    }

    // The order of these members matters: the cleanup backend is built on this one, so it must be
    // constructed after it and destroyed before it.
    TestBackend backend;
    TestCleanupBackend cleanup{backend};
    ModeRunner runner;
    std::string wav;
};

TEST_F(CLIRun, TermsReachTheRecognitionPromptAndTheResultHasItsKeys) {
    // Two replies for two recognitions of the same audio. The first contains the variant
    // "cubernetties", which leads to a second request that carries the term as a hint; the second
    // reply is the one that becomes the raw text.
    cleanup.scriptBatchTranscription({FunctionReply::transcript("deploy to cubernetties now", "en", 2.0).response,
                                      FunctionReply::transcript("deploy to Kubernetes now", "en", 2.0).response});
    cleanup.scriptBatchChat({CleanupReply::stream({"Deploy to ", "Kubernetes now."})});

    const ModeRun run = runner.run({"--cli", wav, "--term", "Kubernetes:cubernetties"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto result = resultOf(run);
    // A default nlohmann::json object sorts its keys when parsed, so this proves which keys exist.
    // Their printed order is covered by the CLIResult test.
    std::vector<std::string> keys;
    for (const auto& item : result.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"cleaned", "ms_to_final_transcript", "ms_to_first_clean_token", "ms_total",
                                              "raw", "usedLLM"}));
    EXPECT_EQ(result["raw"], "deploy to Kubernetes now");
    EXPECT_EQ(result["cleaned"], "Deploy to Kubernetes now.");
    EXPECT_EQ(result["usedLLM"], true);
    for (const char* key : {"ms_to_final_transcript", "ms_to_first_clean_token", "ms_total"})
        EXPECT_TRUE(result[key].is_number_integer()) << key;
    // Cutting off fractions of a millisecond cannot reverse the order of two times, so these hold
    // for the printed integers too. Equal values are allowed because a local backend may answer
    // within the same millisecond.
    EXPECT_LE(result["ms_to_final_transcript"].get<std::int64_t>(), result["ms_to_first_clean_token"].get<std::int64_t>());
    EXPECT_LE(result["ms_to_first_clean_token"].get<std::int64_t>(), result["ms_total"].get<std::int64_t>());

    const auto calls = cleanup.batchTranscriptionCalls();
    ASSERT_EQ(calls.size(), 2u);
    // The first request goes out without a hint. The second names the canonical spelling, not the
    // variant that was heard, and the language matches the "en" of the first reply.
    EXPECT_EQ(calls[0].field("prompt"), std::nullopt);
    EXPECT_EQ(calls[1].field("prompt"), "The transcript may mention Kubernetes.");
    EXPECT_EQ(calls[1].field("language"), "en");
    ASSERT_TRUE(calls[0].file());
    // The file is uploaded byte for byte, header included.
    EXPECT_EQ(calls[0].file()->data, toneBetweenSilences());
    EXPECT_EQ(calls[0].request.header("Authorization"), "Bearer gsk-test");
    EXPECT_EQ(calls[0].request.header("User-Agent"), "Scrivet/0.1 (macOS-cli)");

    const auto chats = cleanup.batchChatCalls();
    ASSERT_EQ(chats.size(), 1u);
    // The chat request is built from the second recognition, so the misheard spelling never gets
    // to the cleanup step.
    EXPECT_EQ(Json::parse(chats[0].body)["messages"][1]["content"], "Raw transcript:\ndeploy to Kubernetes now");
}

TEST_F(CLIRun, WithoutTermsTheOneRecognitionCarriesNoPrompt) {
    const ModeRun run = runner.run({"--cli", wav});
    ASSERT_EQ(run.status, 0) << run.err;
    // Nothing is scripted in this test, so this text is the backend's own default transcript.
    EXPECT_EQ(resultOf(run)["raw"], "hello from the batch API");
    const auto calls = cleanup.batchTranscriptionCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].field("prompt"), std::nullopt);
}

TEST_F(CLIRun, NoSpeechPrintsAnEmptyResultAndSucceeds) {
    cleanup.scriptBatchTranscription({FunctionReply::transcript("", "en", 2.0).response});
    const ModeRun run = runner.run({"--cli", wav});
    ASSERT_EQ(run.status, 0) << run.err;
    auto result = resultOf(run);
    EXPECT_TRUE(result["ms_total"].is_number_integer());
    // The total time differs from run to run, so only its type is checked; the remaining keys can
    // then be compared exactly. The two other times are 0 because no transcript text was there to
    // time or clean.
    result.erase("ms_total");
    EXPECT_EQ(result, Json::parse(R"({"cleaned": "", "ms_to_final_transcript": 0, "ms_to_first_clean_token": 0,
                                      "raw": "", "usedLLM": false})"));
    EXPECT_TRUE(cleanup.batchChatCalls().empty());
}

TEST_F(CLIRun, FailuresHaveTheirTextsAndStatuses) {
    cleanup.scriptBatchTranscription({FunctionReply::status(401, "bad key").response});
    const std::string missing = (runner.folder.path() / "missing.wav").string();
    const std::string folder = runner.folder.path().string();
    // Bytes 24 to 27 of a WAV header hold the sample rate, lowest byte first. The original 16000
    // is 0x3E80, so the upper two bytes are already zero and changing the lower two is enough.
    std::string at22k = toneBetweenSilences();
    at22k[24] = '\x22'; // 22050 Hz: 0x5622
    at22k[25] = '\x56';
    const std::string wrongRate = runner.folder.write("22k.wav", at22k).string();
    // A sparse file longer than any WAV header can describe: refused before it is read.
    const std::string huge = runner.folder.write("huge.wav", "RIFF").string();
    // The RIFF size field has 32 bits and leaves out the 8 bytes before its content, so the limit
    // is 4294967295 + 8 = 4294967303 bytes. One more gives the 4294967304 in the expected message.
    std::filesystem::resize_file(huge, CanonicalWAVCheck::maximumBytes + 1);
    // A copy, because the loop below overwrites the runner's environment for each case.
    const std::map<std::string, std::string> withKey = runner.environment;
    const std::map<std::string, std::string> withoutKey = {{"GROQ_BASE_URL", cleanup.batchBaseURL()}};

    // Status 2 means the command line was wrong and the usage text is shown; status 1 means the
    // command was understood but the run failed.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        int status;
        std::string err;
    } cases[] = {
        {"no operand", {"--cli"}, withKey, 2, std::string(CLIRunner::usageText) + "\n"},
        {"no operand after terms", {"--term", "Acme", "--cli"}, withKey, 2, std::string(CLIRunner::usageText) + "\n"},
        {"missing file", {"--cli", missing}, withKey, 1, "cannot read " + missing + "\n"},
        {"a folder", {"--cli", folder}, withKey, 1, "cannot read " + folder + "\n"},
        {"not canonical", {"--cli", wrongRate}, withKey, 1,
         "error: invalidAudio(\"" + wrongRate +
             " is not canonical WAV data (16-bit mono PCM at 16000 Hz behind a 44-byte header): the sample rate is "
             "22050 Hz, not 16000 Hz\")\n"},
        {"too large", {"--cli", huge}, withKey, 1,
         "error: invalidAudio(\"" + huge +
             " is not canonical WAV data (16-bit mono PCM at 16000 Hz behind a 44-byte header): the file holds "
             "4294967304 bytes, more than a WAV header can describe\")\n"},
        {"no key", {"--cli", wav}, withoutKey, 1, "error: missingAPIKey\n"},
        {"recognizer refuses", {"--cli", wav}, withKey, 1, "error: http(status: 401, body: \"bad key\")\n"},
    };
    for (const auto& c : cases) {
        runner.environment = c.environment;
        const ModeRun run = runner.run(c.args);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        // A failed run leaves standard output empty, so a script reading the JSON never gets part
        // of a result.
        EXPECT_EQ(run.out, "") << c.name;
    }
    // Only the recognizer's refusal reached the service.
    EXPECT_FALSE(cleanup.batchTranscriptionCalls().empty());
    EXPECT_TRUE(cleanup.batchChatCalls().empty());
}

// The stand-in the run command starts without a key: a known sample is recognized as the transcript
// stored beside it, other audio as a plain note, and the chat answer tidies the transcript up.
TEST_F(CLIRun, TheStandInRecognizesTheSampleByItsTranscriptBesideIt) {
    const auto sample = runner.folder.write("sample.wav", toneBetweenSilences());
    runner.folder.write("sample.txt", "so um the weekly report is ready and i will send it on friday\n");
    std::string other = toneBetweenSilences();
    // Byte 100 lies behind the 44-byte header, in the leading silence. Flipping its lowest bit
    // changes one sample by a single step: the file stays canonical, but it no longer matches the
    // known sample.
    other[100] ^= 1;
    const auto unknown = runner.folder.write("other.wav", other);
    BatchStandIn::install(backend, {sample});

    const ModeRun known = runner.run({"--cli", sample.string()});
    ASSERT_EQ(known.status, 0) << known.err;
    EXPECT_EQ(resultOf(known)["raw"], "so um the weekly report is ready and i will send it on friday");
    // The tidier drops "um", capitalizes the first word and the lone "i", and adds the full stop.
    // It knows no names, so "friday" stays in lower case.
    EXPECT_EQ(resultOf(known)["cleaned"], "So the weekly report is ready and I will send it on friday.");
    EXPECT_EQ(resultOf(known)["usedLLM"], true);

    const ModeRun stranger = runner.run({"--cli", unknown.string()});
    ASSERT_EQ(stranger.status, 0) << stranger.err;
    EXPECT_EQ(resultOf(stranger)["raw"], std::string(BatchStandIn::unknownAudioTranscript));
}

TEST(BatchStandIn, TidiesTheUserMessageUp) {
    // The cases fix the tidier's rules: the "Raw transcript:" heading is dropped, a filler goes
    // together with its comma, runs of spaces shrink to one, and a capital follows each sentence
    // end. A trailing comma turns into a full stop, and a message of fillers alone gives an empty
    // text without one.
    const struct {
        const char* message;
        const char* tidy;
    } cases[] = {
        {"Raw transcript:\nso um the report is ready", "So the report is ready."},
        {"  uh, i think   it works. i'm sure\n", "I think it works. I'm sure."},
        {"is it done? yes it is!", "Is it done? Yes it is!"},
        {"Éclair, please,", "Éclair, please."},
        {"um uh", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(BatchStandIn::tidyUp(c.message), c.tidy) << c.message;
}

} // namespace
