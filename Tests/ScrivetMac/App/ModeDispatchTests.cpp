// The process entry's choice of mode, the command-line checks of the backend modes (usage errors
// exit 2, a missing backend environment 3), and the modes whose subsystems are not built yet, which
// say plainly that they are not available. The backend environment here names a host that is never
// reached: every case is decided before the network.

#include "ScrivetMac/App/PendingModes.hpp"

#include "ModeRunning.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetMac/App/BackendCLIRunner.hpp"
#include "ScrivetMac/App/CLIRunner.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace scrivet;
using scrivet::testsupport::ModeRun;
using scrivet::testsupport::ModeRunner;

namespace {

const std::map<std::string, std::string> backendEnvironment = {
    {"SUPABASE_URL", "https://backend.example"},
    {"SUPABASE_ANON_KEY", "anon"},
    {"SCRIVET_TEST_EMAIL", "dev@example.com"},
    {"SCRIVET_TEST_PASSWORD", "secret"},
};

struct DispatchTest : ::testing::Test {
    DispatchTest() { wav = runner.folder.write("take.wav", WAVEncoder::encode({}, 16000, 1.0f)).string(); }
    ModeRunner runner;
    std::string wav;
};

TEST_F(DispatchTest, UsageErrorsEnvironmentAndUnavailableModesHaveTheirStatuses) {
    const std::string missing = (runner.folder.path() / "missing.wav").string();
    const auto unavailable = [](std::string_view mode, std::string_view what) {
        return unavailableLine(mode, what) + "\n";
    };
    const std::string needEnvironment = std::string(BackendCLIRunner::environmentMissing) + "\n";
    const std::string backendUsage = std::string(BackendCLIRunner::backendUsage) + "\n";
    const std::string chunkedUsage = std::string(BackendCLIRunner::chunkedUsage) + "\n";
    const std::string enhanceUsage = std::string(BackendCLIRunner::enhanceUsage) + "\n";
    const std::map<std::string, std::string> none;
    const auto badChunking = [](std::string_view why) {
        return "chunked error: invalidAudio(\"invalid chunking parameters: " + std::string(why) + "\")\n";
    };
    // Not canonical WAV data: refused as a usage error before the environment is looked at.
    const std::string junk = runner.folder.write("junk.wav", std::string(44, 'x')).string();
    const auto refused = [&](std::string_view prefix) {
        return std::string(prefix) + "error: invalidAudio(\"" + junk +
               " is not canonical WAV data (16-bit mono PCM at 16000 Hz behind a 44-byte header): not a RIFF/WAVE "
               "file\")\n";
    };

    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        int status;
        std::string err;
    } cases[] = {
        // Usage comes before the environment.
        {{"--cli-backend"}, none, 2, backendUsage},
        {{"--cli-backend", missing}, backendEnvironment, 2, backendUsage},
        {{"--cli-backend", runner.folder.path().string()}, backendEnvironment, 2, backendUsage},
        {{"--cli-backend", wav}, none, 3, needEnvironment},
        {{"--cli-backend", junk}, none, 2, refused("backend ")},
        {{"--cli-chunked", junk}, none, 2, refused("chunked ")},
        {{"--cli-chunked"}, none, 2, chunkedUsage},
        {{"--cli-chunked", missing}, backendEnvironment, 2, chunkedUsage},
        {{"--cli-chunked", wav, "--gate", "abc"}, none, 3, needEnvironment},
        {{"--cli-chunked", wav, "--realtime", "--max-chunk", " 10"}, none, 3, needEnvironment},
        // Chunk options that are numbers but not finite and above 0, or that break the chunking
        // rules, are usage errors, also before the environment.
        {{"--cli-chunked", wav, "--gate", "-2"}, none, 2, badChunking("--gate -2 is not a finite number of seconds above 0")},
        {{"--cli-chunked", wav, "--silence", "0"}, backendEnvironment, 2,
         badChunking("--silence 0 is not a finite number of seconds above 0")},
        {{"--cli-chunked", wav, "--min-chunk", "nan"}, backendEnvironment, 2,
         badChunking("--min-chunk nan is not a finite number of seconds above 0")},
        {{"--cli-chunked", wav, "--max-chunk", "inf"}, backendEnvironment, 2,
         badChunking("--max-chunk inf is not a finite number of seconds above 0")},
        {{"--cli-chunked", wav, "--gate", "1e999"}, backendEnvironment, 2,
         badChunking("--gate 1e999 is not a finite number of seconds above 0")},
        {{"--cli-chunked", wav, "--min-chunk", "0.25"}, backendEnvironment, 2,
         badChunking("overlap must be shorter than the minimum chunk")},
        {{"--cli-chunked", wav, "--min-chunk", "100"}, backendEnvironment, 2,
         badChunking("minimum chunk must not exceed the maximum chunk")},
        {{"--realtime", "--max-chunk", "10", "--cli-chunked", wav}, backendEnvironment, 2,
         badChunking("minimum chunk must not exceed the maximum chunk")},
        {{"--cli-chunked", wav, "--max-chunk", "1e12"}, backendEnvironment, 2, badChunking("maximum chunk is too long")},
        // The operand is looked at first.
        {{"--cli-chunked", missing, "--gate", "-2"}, backendEnvironment, 2, chunkedUsage},
        {{"--enhance"}, backendEnvironment, 2, enhanceUsage},
        {{"--enhance", "some text"}, none, 3, needEnvironment},
        {{"--enhance", "some text"}, {{"SUPABASE_URL", "https://backend.example"}, {"SUPABASE_ANON_KEY", "anon"}}, 3,
         needEnvironment},
        {{"--record"}, none, 4, unavailable("--record", "microphone capture")},
        {{"--insert"}, none, 2, std::string(InsertRunner::usageText) + "\n"},
        {{"--insert", "hello"}, none, 1, unavailable("--insert", "text insertion into the focused application")},
        {{"--list-mics"}, none, 1, unavailable("--list-mics", "the input device list")},
        // The application.
        {{}, none, 2, usageLine() + "\n"},
        {{"--gallery"}, none, 2, usageLine() + "\n"},
        {{"--demo", "--version"}, none, 2, usageLine() + "\n"},
    };
    for (const auto& c : cases) {
        runner.environment = c.environment;
        const ModeRun run = runner.run(c.args);
        std::string line;
        for (const auto& arg : c.args) line += arg + " ";
        EXPECT_EQ(run.status, c.status) << line;
        EXPECT_EQ(run.err, c.err) << line;
        EXPECT_EQ(run.out, "") << line;
    }
}

// The first flag of the entry's order wins, wherever it stands; the one after it is an operand.
TEST_F(DispatchTest, TheFirstFlagInTheEntrysOrderDecides) {
    runner.environment = backendEnvironment;
    // A chunked replay refused for its options shows that it was chosen, without reaching the network.
    const std::string chunked =
        "chunked error: invalidAudio(\"invalid chunking parameters: minimum chunk must not exceed the maximum chunk\")\n";
    const std::string enhance = std::string(BackendCLIRunner::enhanceUsage) + "\n";
    const std::string record = unavailableLine("--record", "microphone capture") + "\n";
    const std::string insert = unavailableLine("--insert", "text insertion into the focused application") + "\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--cli", wav, "--cli-chunked", wav, "--min-chunk", "100"}, chunked},
        {{"--cli-backend", wav, "--cli", wav, "--enhance"}, enhance},
        {{"--cli-chunked", wav, "--cli-backend", wav, "--max-chunk", "20"}, chunked},
        {{"--list-mics", "--record"}, record},
        {{"--list-mics", "--insert", "x"}, insert},
        {{"--insert", "--list-mics"}, insert}, // the operand is taken literally
        {{"--record", "--cli"}, std::string(CLIRunner::usageText) + "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(runner.run(c.args).err, c.err) << c.args.front() << " " << c.args.back();
}

TEST(ModeOptions, NumbersAreDecimalFiniteAndPositiveOrTheDefaultApplies) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"2.5", 2.5}, {"6", 6.0},         {"1e1", 10.0},         {".5", 0.5},          {"abc", std::nullopt},
        {"", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"5s", std::nullopt}, {"+5", std::nullopt},
        {"0x10", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e999", std::nullopt},
        {"-2", std::nullopt}, {"0", std::nullopt}, {"2,5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandLine::positiveNumber(c.text), c.value) << '"' << c.text << '"';

    // What counts as a number at all: a chunk option that is one but not usable is refused, not
    // replaced by its default.
    EXPECT_EQ(CommandLine::decimalNumber("-2"), -2.0);
    EXPECT_EQ(CommandLine::decimalNumber("0"), 0.0);
    EXPECT_EQ(CommandLine::decimalNumber("inf"), std::numeric_limits<double>::infinity());
    for (const char* text : {"nan", "1e999", "-1e999", "1e-999"}) {
        const auto value = CommandLine::decimalNumber(text);
        ASSERT_TRUE(value) << text;
        EXPECT_FALSE(std::isfinite(*value) && *value > 0) << text;
    }
    for (const char* text : {"abc", "", " 5", "5 ", "5s", "+5", "0x10", "2,5"})
        EXPECT_EQ(CommandLine::decimalNumber(text), std::nullopt) << '"' << text << '"';

    EXPECT_EQ(RecordRunner::duration({"--record"}), 6.0);
    EXPECT_EQ(RecordRunner::duration({"--record", "2.5"}), 2.5);
    EXPECT_EQ(RecordRunner::duration({"--record", "abc"}), 6.0);
    EXPECT_EQ(RecordRunner::duration({"--record", "-1"}), 6.0);

    const auto parameters = BackendCLIRunner::chunkParameters(
        {"--cli-chunked", "x.wav", "--gate", "abc", "--silence", "0.5", "--min-chunk", " 10", "--max-chunk"});
    auto expected = ChunkedTranscriptionParameters::defaults();
    expected.silenceGapSeconds = 0.5;
    EXPECT_EQ(parameters, expected);
    // The first occurrence of an option counts.
    EXPECT_EQ(BackendCLIRunner::chunkParameters({"--gate", "5", "--gate", "7"}).shortDictationGateSeconds, 5.0);
    // The smallest chunks the rules allow: just above the overlap, minimum equal to maximum.
    const auto smallest = BackendCLIRunner::chunkParameters({"--min-chunk", "0.26", "--max-chunk", "0.26"});
    EXPECT_EQ(smallest.minChunkSeconds, 0.26);
    EXPECT_EQ(smallest.maxChunkSeconds, 0.26);
    EXPECT_EQ(smallest.overlapSeconds, 0.25);
    EXPECT_THROW(BackendCLIRunner::chunkParameters({"--gate", "5", "--gate", "-7", "--silence", "-1"}), ScrivetError);
}

TEST(ModeOptions, EnginesAndModesFallBackToTheirDefaults) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(BackendCLIRunner::backendEngine(Args{"--engine", "parakeet"}), TranscriptionEngine::parakeet);
    EXPECT_EQ(BackendCLIRunner::backendEngine(Args{"--engine", "whisper"}), TranscriptionEngine::groq);
    EXPECT_EQ(BackendCLIRunner::backendEngine(Args{"--engine"}), TranscriptionEngine::groq);
    EXPECT_EQ(BackendCLIRunner::chunkedEngine(Args{"--engine", "groq"}), TranscriptionEngine::groq);
    EXPECT_EQ(BackendCLIRunner::chunkedEngine(Args{"--engine", "whisper"}), TranscriptionEngine::parakeet);
    EXPECT_EQ(BackendCLIRunner::enhanceMode(Args{"--mode", "structured"}), FormattingMode::structured);
    EXPECT_EQ(BackendCLIRunner::enhanceMode(Args{"--mode", "Structured"}), FormattingMode::polished);
    EXPECT_EQ(BackendCLIRunner::enhanceMode(Args{"--mode", "clean"}), FormattingMode::clean);
    EXPECT_EQ(BackendCLIRunner::enhanceMode(Args{"--mode"}), FormattingMode::polished);
}

} // namespace
