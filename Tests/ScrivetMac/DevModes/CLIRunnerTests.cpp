#include "ScrivetMac/DevModes/CLIRunner.hpp"

#include "ModeRunning.hpp"
#include "ScrivetMac/DevModes/CanonicalWAVCheck.hpp"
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

// Two seconds at 16 kHz: 8000 zero samples, 16000 samples of a 330 Hz tone at a quarter of full
// scale, then 8000 zeros, 32000 in all. With 16-bit samples that is 64000 bytes after the 44-byte
// header. Each call gives the same bytes, so a test can call it again to compare an upload or to
// build a damaged copy.
std::string toneBetweenSilences() {
    std::vector<float> pcm(8000, 0.0f);
    for (std::size_t i = 0; i < 16000; ++i)
        pcm.push_back(0.25f * float(std::sin(double(i) * 2.0 * 3.14159265 * 330.0 / 16000.0)));
    pcm.resize(pcm.size() + 8000, 0.0f);
    return WAVEncoder::encode(pcm, 16000, 1.0f);
}

TEST(CLITerms, ValuesSplitAtTheFirstColonAndCommasWithoutEmptyPieces) {
    using Term = CLIRunner::Term;
    // Empty pieces in front of the name are dropped: "::a:b" skips two colons, takes "a" as the
    // term and "b" as its variant. After the name only one colon separates, so "a:b:c" keeps "b:c"
    // as a single variant. A value that leaves no name gives nullopt. A bare "Acme" is fine at
    // this level, though the command line refuses it.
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

// Every "--term" takes the next argument as its value; a command line whose terms cannot all be read
// is refused as a whole, saying which value is wrong.
TEST(CLITerms, EveryTermBecomesAManualEntryOrTheCommandLineIsRefused) {
    using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;
    const ManualClock clock;
    const auto entries = [&clock](const std::vector<std::string>& args) {
        Entries found;
        // Reduces each entry to its term and variants, so the comparison covers these two and the
        // order of the entries, which has to be that of the command line.
        for (const auto& entry : CLIRunner::dictionary(args, clock).all()) found.push_back({entry.canonical, entry.variants});
        return found;
    };
    EXPECT_EQ(entries({"--cli", "take.wav"}), Entries{});
    // Terms may stand on either side of the "--cli" pair. The trailing colon in "Zylo:" is what
    // marks a term without variants as intended.
    EXPECT_EQ(entries({"--term", "Acme:ack me", "--cli", "take.wav", "--term", "Zylo:"}),
              (Entries{{"Acme", {"ack me"}}, {"Zylo", {}}}));
    // The operand of "--cli" is a file name, even one called "--term".
    EXPECT_EQ(entries({"--cli", "--term", "--term", "Acme:"}), (Entries{{"Acme", {}}}));

    // The argument after "--term" is its value whatever it looks like. In the third row the second
    // "--term" is therefore the value of the first, and the complaint is its lack of a colon. An
    // empty value counts as a missing one, while ":" has its colon but no name and gets a text of
    // its own.
    const struct {
        std::vector<std::string> args;
        const char* why;
    } refused[] = {
        {{"--cli", "take.wav", "--term"}, "--term needs a value: Canonical:variant,variant (Canonical: for a term alone)"},
        {{"--term", "Acme", "--cli", "take.wav"},
         "--term Acme has no colon: write Acme:variant,variant, or Acme: for the term without variants"},
        {{"--cli", "take.wav", "--term", "Acme:", "--term", "--term", "Zylo:"},
         "--term --term has no colon: write --term:variant,variant, or --term: for the term without variants"},
        {{"--term", ":", "--cli", "take.wav"}, "--term : names no term: write Canonical:variant,variant"},
        {{"--term", "", "--cli", "take.wav"}, "--term needs a value: Canonical:variant,variant (Canonical: for a term alone)"},
    };
    for (const auto& c : refused) {
        try {
            CLIRunner::terms(c.args);
            // Without this line a call that throws nothing would pass unnoticed, because the
            // comparison of the text sits in the handler.
            ADD_FAILURE() << c.why << " was accepted";
        } catch (const CommandLine::UsageError& error) {
            EXPECT_EQ(std::string(error.what()), c.why);
        }
    }
}

TEST(CLIResult, IsPrettyPrintedWithSortedKeysAndTruncatedMilliseconds) {
    CLIRunner::Tally tally;
    tally.raw = "deploy it";
    tally.cleaned = "Deploy it.";
    tally.usedLLM = true;
    // Rounding would turn 0.4129 s into 413 and 0.9999 s into 1000; the expected 412 and 999 show
    // that the fraction is cut off. The text stops at the closing brace, whereas the output of a
    // whole run must end in a newline, as resultOf() checks.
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
    // The base URL points the runs at the test backend, so no request needs the real service.
    // Tests may replace the environment afterwards, since it is handed over again with each run.
    CLIRun() {
        runner.environment = {{"GROQ_API_KEY", "gsk-test"}, {"GROQ_BASE_URL", cleanup.batchBaseURL()}};
        wav = runner.folder.write("take.wav", toneBetweenSilences()).string();
    }

    // Parsing takes the output as one JSON value, so a stray line printed before or after the
    // result throws and fails the test. The final newline is checked separately because the parser
    // would skip it as white space.
    static nlohmann::json resultOf(const ModeRun& run) {
        EXPECT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), '\n');
        return nlohmann::json::parse(run.out);
    }

    // The order matters: members are built from top to bottom and destroyed in reverse, so the
    // backend exists before the object that is built on it and outlives it.
    TestBackend backend;
    TestCleanupBackend cleanup{backend};
    ModeRunner runner;
    std::string wav;
};

TEST_F(CLIRun, TermsReachTheRecognitionPromptAndTheResultHasItsKeys) {
    // The two replies answer two recognition passes in turn. The first mishears the term, the
    // second has it right, so the raw text below tells which pass won.
    cleanup.scriptBatchTranscription({FunctionReply::transcript("deploy to cubernetties now", "en", 2.0).response,
                                      FunctionReply::transcript("deploy to Kubernetes now", "en", 2.0).response});
    cleanup.scriptBatchChat({CleanupReply::stream({"Deploy to ", "Kubernetes now."})});

    const ModeRun run = runner.run({"--cli", wav, "--term", "Kubernetes:cubernetties"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto result = resultOf(run);
    // This json type keeps its keys sorted whatever the text looked like, so the loop proves which
    // keys are there, not the order they were printed in. The printed order is pinned by the
    // CLIResult test.
    std::vector<std::string> keys;
    for (const auto& item : result.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"cleaned", "ms_to_final_transcript", "ms_to_first_clean_token", "ms_total",
                                              "raw", "usedLLM"}));
    EXPECT_EQ(result["raw"], "deploy to Kubernetes now");
    EXPECT_EQ(result["cleaned"], "Deploy to Kubernetes now.");
    EXPECT_EQ(result["usedLLM"], true);
    for (const char* key : {"ms_to_final_transcript", "ms_to_first_clean_token", "ms_total"})
        EXPECT_TRUE(result[key].is_number_integer()) << key;
    // Equality is allowed because the values are whole milliseconds, and two steps of a fast run
    // can fall into the same one.
    EXPECT_LE(result["ms_to_final_transcript"].get<std::int64_t>(), result["ms_to_first_clean_token"].get<std::int64_t>());
    EXPECT_LE(result["ms_to_first_clean_token"].get<std::int64_t>(), result["ms_total"].get<std::int64_t>());

    const auto calls = cleanup.batchTranscriptionCalls();
    // Stops the test here if a pass is missing, since the lines below index both calls. The first
    // pass goes out without a prompt; the second carries the term and the language "en" that the
    // first reply reported.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].field("prompt"), std::nullopt);
    EXPECT_EQ(calls[1].field("prompt"), "The transcript may mention Kubernetes.");
    EXPECT_EQ(calls[1].field("language"), "en");
    ASSERT_TRUE(calls[0].file());
    // The upload is the file as it lies on disk, header included, not a re-encoded copy.
    EXPECT_EQ(calls[0].file()->data, toneBetweenSilences());
    EXPECT_EQ(calls[0].request.header("Authorization"), "Bearer gsk-test");
    EXPECT_EQ(calls[0].request.header("User-Agent"), "Scrivet/0.1 (linux-cli)");

    const auto chats = cleanup.batchChatCalls();
    ASSERT_EQ(chats.size(), 1u);
    // The second message of the chat holds the transcript of the second pass, so the misheard word
    // of the first never reaches the clean-up.
    EXPECT_EQ(Json::parse(chats[0].body)["messages"][1]["content"], "Raw transcript:\ndeploy to Kubernetes now");
}

TEST_F(CLIRun, WithoutTermsTheOneRecognitionCarriesNoPrompt) {
    const ModeRun run = runner.run({"--cli", wav});
    ASSERT_EQ(run.status, 0) << run.err;
    // Nothing was scripted here, so this is the text the backend gives of its own accord. One call
    // in the list shows that the second pass is tied to having terms.
    EXPECT_EQ(resultOf(run)["raw"], "hello from the batch API");
    const auto calls = cleanup.batchTranscriptionCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].field("prompt"), std::nullopt);
}

TEST_F(CLIRun, NoSpeechPrintsAnEmptyResultAndSucceeds) {
    // An empty transcript ends the run early but is no failure: no chat request is made, both
    // intermediate times stay 0 and the status is 0.
    cleanup.scriptBatchTranscription({FunctionReply::transcript("", "en", 2.0).response});
    const ModeRun run = runner.run({"--cli", wav});
    ASSERT_EQ(run.status, 0) << run.err;
    auto result = resultOf(run);
    EXPECT_TRUE(result["ms_total"].is_number_integer());
    // The total is the one value not known beforehand, so it is checked for its type and taken out
    // before the rest is compared as a whole.
    result.erase("ms_total");
    EXPECT_EQ(result, Json::parse(R"({"cleaned": "", "ms_to_final_transcript": 0, "ms_to_first_clean_token": 0,
                                      "raw": "", "usedLLM": false})"));
    EXPECT_TRUE(cleanup.batchChatCalls().empty());
}

TEST_F(CLIRun, FailuresHaveTheirTextsAndStatuses) {
    // One refusal is scripted and the case meant to receive it comes last in the table. A new case
    // that reaches the recognizer has to go after it or script a reply of its own.
    cleanup.scriptBatchTranscription({FunctionReply::status(401, "bad key").response});
    const std::string missing = (runner.folder.path() / "missing.wav").string();
    const std::string folder = runner.folder.path().string();
    // What espeak-ng writes by default: 22050 Hz.
    std::string at22k = toneBetweenSilences();
    // Bytes 24 to 27 hold the sample rate, lowest byte first. The upper two are already 0 for
    // 16000 Hz, so two assignments are enough. The byte rate after it stays at its 16 kHz value,
    // yet the reason given is the sample rate.
    at22k[24] = '\x22'; // 22050 Hz: 0x5622
    at22k[25] = '\x56';
    const std::string wrongRate = runner.folder.write("22k.wav", at22k).string();
    // What ffmpeg writes without "-fflags +bitexact -map_metadata -1": a LIST chunk naming the
    // encoder between the format and the samples, here at the right rate.
    std::string withList = toneBetweenSilences();
    // Offset 36 is the end of the 12-byte RIFF header and the 24-byte format chunk. The length 34
    // has to be given because the literal contains zero bytes, at which a plain conversion would
    // stop: 8 bytes of chunk header and 0x1a = 26 of content.
    withList.insert(36, std::string("LIST\x1a\0\0\0INFOISFT\x0e\0\0\0Lavf59.27.100\0", 34));
    // The RIFF size counts everything after its own field, here 64078 - 8 = 64070. Writing it
    // anew, lowest byte first, leaves the extra chunk as the only oddity.
    const auto riffSize = static_cast<std::uint32_t>(withList.size() - 8);
    for (int i = 0; i < 4; ++i) withList[4 + i] = static_cast<char>(riffSize >> (8 * i) & 0xff);
    const std::string listChunk = runner.folder.write("my take.wav", withList).string();
    // A sparse file longer than any WAV header can describe: refused before it is read.
    const std::string huge = runner.folder.write("huge.wav", "RIFF").string();
    // The limit is the largest 32-bit RIFF size plus the 8 bytes it does not count, 4294967295 + 8
    // = 4294967303. One byte more gives the 4294967304 in the expected message.
    std::filesystem::resize_file(huge, CanonicalWAVCheck::maximumBytes + 1);
    const std::string empty = runner.folder.write("empty.wav", WAVEncoder::encode({}, 16000, 1.0f)).string();
    const std::map<std::string, std::string> withKey = runner.environment;
    // The base URL stays, so the key is the only thing this environment lacks.
    const std::map<std::string, std::string> withoutKey = {{"GROQ_BASE_URL", cleanup.batchBaseURL()}};
    const std::string usage = "usage: scrivet --cli <file.wav> [--term Canonical:variant,variant ...]\n";
    // The last argument is the command from the input name onwards, already quoted where a shell
    // needs it. The path in the first line is never quoted. The expected texts assume that the
    // temporary folder's own path needs no quotes.
    const auto notCanonical = [&](const std::string& path, const std::string& why, const std::string& converted) {
        return "error: " + path + " is not a 16 kHz mono 16-bit PCM WAV file with a plain 44-byte header: " + why +
               "\nconvert it with: ffmpeg -i " + converted + "\n";
    };

    // Status 2 goes with a wrong command line and comes with the usage line; status 1 is for a run
    // that was asked for correctly and failed. The term without a value is paired with a missing
    // file on purpose: the complaint is about the term, so the terms are read before the file is
    // opened.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        int status;
        std::string err;
    } cases[] = {
        {"no operand", {"--cli"}, withKey, 2, usage},
        {"no operand after terms", {"--term", "Acme:", "--cli"}, withKey, 2, usage},
        {"term without a colon", {"--cli", wav, "--term", "Acme"}, withKey, 2,
         "error: --term Acme has no colon: write Acme:variant,variant, or Acme: for the term without variants\n" + usage},
        {"term without a value", {"--cli", missing, "--term"}, withKey, 2,
         "error: --term needs a value: Canonical:variant,variant (Canonical: for a term alone)\n" + usage},
        {"missing file", {"--cli", missing}, withKey, 1, "error: cannot read " + missing + ": No such file or directory\n"},
        {"a folder", {"--cli", folder}, withKey, 1, "error: cannot read " + folder + ": Is a directory\n"},
        {"22050 Hz", {"--cli", wrongRate}, withKey, 1,
         notCanonical(wrongRate, "the sample rate is 22050 Hz, not 16000 Hz",
                      wrongRate + " -ar 16000 -ac 1 -c:a pcm_s16le -fflags +bitexact -map_metadata -1 " +
                          folder + "/22k-16k.wav")},
        {"LIST chunk", {"--cli", listChunk}, withKey, 1,
         notCanonical(listChunk, "the chunk after the format is \"LIST\", not \"data\" (another header size)",
                      "'" + listChunk + "' -ar 16000 -ac 1 -c:a pcm_s16le -fflags +bitexact -map_metadata -1 '" +
                          folder + "/my take-16k.wav'")},
        {"too large", {"--cli", huge}, withKey, 1,
         notCanonical(huge, "the file holds 4294967304 bytes, more than a WAV header can describe",
                      huge + " -ar 16000 -ac 1 -c:a pcm_s16le -fflags +bitexact -map_metadata -1 " + folder +
                          "/huge-16k.wav")},
        {"no samples", {"--cli", empty}, withKey, 1, "error: no audio: " + empty + " holds a WAV header and no samples\n"},
        {"no key", {"--cli", wav}, withoutKey, 1,
         "error: GROQ_API_KEY is not set (neither in the environment nor in a .env file in this folder or above)\n"},
        {"recognizer refuses", {"--cli", wav}, withKey, 1, "error: the service answered with HTTP status 401: bad key\n"},
    };
    for (const auto& c : cases) {
        runner.environment = c.environment;
        const ModeRun run = runner.run(c.args);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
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
    // Byte 100 lies in the samples, in the low byte of sample (100 - 44) / 2 = 28, which is part
    // of the leading silence. The header stays valid and the length the same, so a single changed
    // bit is enough to make the audio unknown.
    other[100] ^= 1;
    const auto unknown = runner.folder.write("other.wav", other);
    BatchStandIn::install(backend, {sample});

    const ModeRun known = runner.run({"--cli", sample.string()});
    ASSERT_EQ(known.status, 0) << known.err;
    // The newline that ends the stored transcript is not part of the answer.
    EXPECT_EQ(resultOf(known)["raw"], "so um the weekly report is ready and i will send it on friday");
    EXPECT_EQ(resultOf(known)["cleaned"], "So the weekly report is ready and I will send it on friday.");
    EXPECT_EQ(resultOf(known)["usedLLM"], true);

    const ModeRun stranger = runner.run({"--cli", unknown.string()});
    ASSERT_EQ(stranger.status, 0) << stranger.err;
    EXPECT_EQ(resultOf(stranger)["raw"], std::string(BatchStandIn::unknownAudioTranscript));
}

// The README's example: a take that says "ack me" with the term Acme. The term reaches the
// recognizer, as the prompt of a second pass; the clean-up gets only the raw transcript (its hint
// makes the model run on two words, but this route's message carries no hints). The stand-in answers
// every pass with the stored transcript, so with it the output keeps "ack me".
TEST_F(CLIRun, TheTermReachesTheRecognizerWhichTheStandInIgnores) {
    // Same name and bytes as the file the fixture wrote; the transcript goes beside it under the
    // same stem.
    const auto take = runner.folder.write("take.wav", toneBetweenSilences());
    runner.folder.write("take.txt", "ack me\n");
    BatchStandIn::install(backend, {take});

    const ModeRun run = runner.run({"--cli", take.string(), "--term", "Acme:ack me"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto result = resultOf(run);
    EXPECT_EQ(result["raw"], "ack me");
    EXPECT_EQ(result["cleaned"], "Ack me.");
    EXPECT_EQ(result["usedLLM"], true);
    const auto calls = cleanup.batchTranscriptionCalls();
    // The term still causes the second pass although both passes return the same words.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].field("prompt"), std::nullopt);
    EXPECT_EQ(calls[1].field("prompt"), "The transcript may mention Acme.");
    const auto chats = cleanup.batchChatCalls();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(Json::parse(chats[0].body)["messages"][1]["content"], "Raw transcript:\nack me");
}

TEST(BatchStandIn, TidiesTheUserMessageUp) {
    // The heading line is dropped if present, then "um" and "uh" go together with a comma behind
    // them, runs of white space shrink to one space, and "i" and sentence starts become capitals.
    // A closing comma turns into a full stop, while existing end marks stay. Text made only of
    // fillers gives an empty string, not a lone full stop.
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
