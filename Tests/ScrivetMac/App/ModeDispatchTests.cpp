// The process entry's choice of mode, the command-line checks of the backend modes (usage errors
// exit 2, a missing backend environment 3, a file without samples 1), and the record and insert modes
// where they end before any work: no input device (4), no text (2), no desktop (1). The backend
// environment here names a host that is never reached: every case is decided before the network.

#include "ScrivetMac/DevModes/InsertRunner.hpp"
#include "ScrivetMac/DevModes/RecordRunner.hpp"
#include "ScrivetMac/Launch/IsolatedStore.hpp"

#include "ScrivetMac/App/ProcessEntry.hpp"
#include "ScrivetMac/DevModes/ModeRunning.hpp"
#include "ScrivetCore/Audio/CaptureTelemetry.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetMac/DevModes/BackendCLIRunner.hpp"
#include "ScrivetMac/DevModes/CLIRunner.hpp"
#include "ScrivetMac/DevModes/CanonicalWAVCheck.hpp"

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
    DispatchTest() {
        runner.entry = [](const ModeContext& context) { return runProcess(context); };
        wav = runner.folder.write("take.wav", WAVEncoder::encode(std::vector<float>(1600, 0.0f), 16000, 1.0f)).string();
    }
    ModeRunner runner;
    std::string wav;
};

// The usage line of a mode as this test's process names the program.
std::string usage(std::string_view arguments) { return "usage: scrivet " + std::string(arguments) + "\n"; }

TEST_F(DispatchTest, UsageErrorsEnvironmentAndUnavailableModesHaveTheirStatuses) {
    const std::string missing = (runner.folder.path() / "missing.wav").string();
    const std::string folder = runner.folder.path().string();
    const std::string noDevice = "capture start failed: no input device\n";
    const std::string noDesktop = "error: no desktop in this test\n";
    const std::string noDisplay = "scrivet: DISPLAY is not set: the tray application needs an X11 desktop\n";
    const std::string needEnvironment = std::string(BackendCLIRunner::environmentMissing) + "\n";
    const std::string backendUsage = usage(BackendCLIRunner::backendUsageArguments);
    const std::string chunkedUsage = usage(BackendCLIRunner::chunkedUsageArguments);
    const std::string enhanceUsage = usage(BackendCLIRunner::enhanceUsageArguments);
    const std::map<std::string, std::string> none;
    // A refused option: what is wrong, then the mode's usage line.
    const auto chunkedOption = [&](std::string_view why) { return "chunked error: " + std::string(why) + "\n" + chunkedUsage; };
    const auto badLengths = [&](std::string_view why, std::string_view lengths) {
        return chunkedOption("the chunk lengths do not fit together: " + std::string(why) + " (" + std::string(lengths) + ")");
    };
    // Not canonical WAV data: refused as a usage error before the environment is looked at.
    const std::string junk = runner.folder.write("junk.wav", std::string(44, 'x')).string();
    const auto refused = [&](std::string_view prefix) {
        return std::string(prefix) + "error: " + junk +
               " is not a 16 kHz mono 16-bit PCM WAV file with a plain 44-byte header: not a RIFF/WAVE file\n"
               "convert it with: " + CanonicalWAVCheck::conversionCommand(junk) + "\n";
    };
    // A header without samples: no audio, a failure of the run rather than of the command line.
    const std::string empty = runner.folder.write("empty.wav", WAVEncoder::encode({}, 16000, 1.0f)).string();
    const auto noAudio = [&](std::string_view prefix) {
        return std::string(prefix) + "error: no audio: " + empty + " holds a WAV header and no samples\n";
    };

    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        int status;
        std::string err;
    } cases[] = {
        // Usage comes before the environment.
        {{"--cli-backend"}, none, 2, backendUsage},
        {{"--cli-backend", missing}, backendEnvironment, 2,
         "backend error: cannot read " + missing + ": No such file or directory\n"},
        {{"--cli-backend", folder}, backendEnvironment, 2, "backend error: cannot read " + folder + ": Is a directory\n"},
        {{"--cli-backend", wav}, none, 3, needEnvironment},
        {{"--cli-backend", junk}, none, 2, refused("backend ")},
        {{"--cli-chunked", junk}, none, 2, refused("chunked ")},
        {{"--cli-chunked"}, none, 2, chunkedUsage},
        {{"--cli-chunked", missing}, backendEnvironment, 2,
         "chunked error: cannot read " + missing + ": No such file or directory\n"},
        {{"--cli-chunked", folder}, none, 2, "chunked error: cannot read " + folder + ": Is a directory\n"},
        {{"--cli-backend", empty}, backendEnvironment, 1, noAudio("backend ")},
        {{"--cli-chunked", empty}, none, 1, noAudio("chunked ")},
        {{"--cli-chunked", wav, "--realtime", "--gate", "2.5", "--silence", "0.5"}, none, 3, needEnvironment},
        // Options are refused up front, before the file and the environment: a value that is not a
        // number of seconds above 0, an option without a value, a name that is not one of the
        // option's, and chunk lengths that break the chunking rules.
        {{"--cli-chunked", wav, "--gate", "abc"}, none, 2, chunkedOption("--gate abc is not a number of seconds above 0")},
        {{"--cli-chunked", wav, "--realtime", "--max-chunk", " 10"}, none, 2,
         chunkedOption("--max-chunk  10 is not a number of seconds above 0")},
        {{"--cli-chunked", wav, "--gate", "-2"}, none, 2, chunkedOption("--gate -2 is not a number of seconds above 0")},
        {{"--cli-chunked", wav, "--silence", "0"}, backendEnvironment, 2,
         chunkedOption("--silence 0 is not a number of seconds above 0")},
        {{"--cli-chunked", wav, "--min-chunk", "nan"}, backendEnvironment, 2,
         chunkedOption("--min-chunk nan is not a number of seconds above 0")},
        {{"--cli-chunked", wav, "--max-chunk", "inf"}, backendEnvironment, 2,
         chunkedOption("--max-chunk inf is not a number of seconds above 0")},
        {{"--cli-chunked", wav, "--gate", "1e999"}, backendEnvironment, 2,
         chunkedOption("--gate 1e999 is not a number of seconds above 0")},
        {{"--cli-chunked", wav, "--gate"}, none, 2, chunkedOption("--gate needs a value")},
        {{"--cli-chunked", wav, "--min-chunk", "0.25"}, backendEnvironment, 2,
         badLengths("overlap must be shorter than the minimum chunk", "overlap 0.25 s, --min-chunk 0.25 s, --max-chunk 90 s")},
        {{"--cli-chunked", wav, "--min-chunk", "100"}, backendEnvironment, 2,
         badLengths("minimum chunk must not exceed the maximum chunk", "overlap 0.25 s, --min-chunk 100 s, --max-chunk 90 s")},
        {{"--realtime", "--max-chunk", "10", "--cli-chunked", wav}, backendEnvironment, 2,
         badLengths("minimum chunk must not exceed the maximum chunk", "overlap 0.25 s, --min-chunk 25 s, --max-chunk 10 s")},
        {{"--cli-chunked", wav, "--max-chunk", "1e12"}, backendEnvironment, 2,
         badLengths("maximum chunk is too long", "overlap 0.25 s, --min-chunk 25 s, --max-chunk 1e+12 s")},
        {{"--cli-chunked", missing, "--gate", "-2"}, backendEnvironment, 2,
         chunkedOption("--gate -2 is not a number of seconds above 0")},
        {{"--cli-chunked", wav, "--engine", "whisper"}, none, 2,
         chunkedOption("--engine whisper is not one of parakeet, groq")},
        {{"--cli-backend", wav, "--engine", "Parakeet"}, none, 2,
         "backend error: --engine Parakeet is not one of parakeet, groq\n" + backendUsage},
        {{"--cli-backend", missing, "--engine", "foo"}, none, 2,
         "backend error: --engine foo is not one of parakeet, groq\n" + backendUsage},
        {{"--cli-backend", wav, "--engine"}, none, 2,
         "backend error: --engine needs a value: one of parakeet, groq\n" + backendUsage},
        // The mode's own operand is a file name, however it looks.
        {{"--cli-chunked", "--gate"}, none, 2, "chunked error: cannot read --gate: No such file or directory\n"},
        {{"--enhance"}, backendEnvironment, 2, enhanceUsage},
        {{"--enhance", "some text"}, none, 3, needEnvironment},
        {{"--enhance", "--mode"}, none, 3, needEnvironment},
        {{"--enhance", "some text"}, {{"SUPABASE_URL", "https://backend.example"}, {"SUPABASE_ANON_KEY", "anon"}}, 3,
         needEnvironment},
        {{"--enhance", "some text", "--mode", "bogus"}, none, 2,
         "enhance error: --mode bogus is not one of clean, polished, structured\n" + enhanceUsage},
        {{"--enhance", "some text", "--mode", "Structured"}, backendEnvironment, 2,
         "enhance error: --mode Structured is not one of clean, polished, structured\n" + enhanceUsage},
        {{"--enhance", "some text", "--mode"}, none, 2,
         "enhance error: --mode needs a value: one of clean, polished, structured\n" + enhanceUsage},
        // Recording without an input device; a duration no WAV file holds is refused before.
        {{"--record"}, none, 4, noDevice},
        {{"--record", "abc"}, none, 4, noDevice},
        {{"--record", "134217"}, none, 4, noDevice},
        {{"--record", "134217.5"}, none, 2,
         "error: --record 134217.5 is longer than 134217.0 seconds, the longest recording a WAV file holds\n"
         "usage: scrivet --record [seconds]\n"},
        {{"--record", "1e300"}, none, 2,
         "error: --record 1e300 is longer than 134217.0 seconds, the longest recording a WAV file holds\n"
         "usage: scrivet --record [seconds]\n"},
        // Inserting needs a text, then a desktop.
        {{"--insert"}, none, 2, usage(InsertRunner::usageArguments)},
        {{"--insert", "hello"}, none, 1, noDesktop},
        {{"--list-mics"}, none, 0, ""}, // no input device: nothing to list
        // The application.
        // The tray application needs the X display, the gallery too.
        {{}, none, 69, noDisplay},
        {{"--at-login"}, none, 69, noDisplay},
        {{"scrivet://toggle", "--demo"}, none, 69, noDisplay},
        {{}, {{"DISPLAY", ":no-such-display"}}, 69, "scrivet: cannot open the X display :no-such-display\n"},
        {{"--gallery"}, none, 69, noDisplay},
        {{"--gallery", "slate"}, none, 69, noDisplay},
        {{"commandbar", "--gallery", "settings"}, none, 69, noDisplay},
        // Mode words only with the gallery, and never a flag.
        {{"slate"}, none, 2, usageLine("scrivet") + "\n"},
        {{"--gallery", "--slate"}, none, 2, usageLine("scrivet") + "\n"},
        {{"--demo", "--version"}, none, 2, usageLine("scrivet") + "\n"},
        {{"--at-login", "toggle"}, none, 2, usageLine("scrivet") + "\n"},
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
    const std::string chunked = "chunked error: --gate x is not a number of seconds above 0\n" +
                                usage(BackendCLIRunner::chunkedUsageArguments);
    const std::string enhance = usage(BackendCLIRunner::enhanceUsageArguments);
    const std::string record = "capture start failed: no input device\n";
    const std::string insert = "error: no desktop in this test\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--cli", wav, "--cli-chunked", wav, "--gate", "x"}, chunked},
        {{"--cli-backend", wav, "--cli", wav, "--enhance"}, enhance},
        {{"--cli-chunked", wav, "--cli-backend", wav, "--gate", "x"}, chunked},
        {{"--list-mics", "--record"}, record},
        {{"--list-mics", "--insert", "x"}, insert},
        {{"--insert", "--list-mics"}, insert}, // the operand is taken literally (InsertRunnerTests)
        {{"--insert"}, usage(InsertRunner::usageArguments)},
        {{"--record", "--cli"}, usage(CLIRunner::usageArguments)},
    };
    for (const auto& c : cases) EXPECT_EQ(runner.run(c.args).err, c.err) << c.args.front() << " " << c.args.back();
}

// The device list: every device with input, in the system's order, identifier and name apart by a tab;
// outputs are left out and a device without a readable name is "Unknown". Other flags do not matter.
TEST_F(DispatchTest, ListMicsPrintsTheInputDevicesOneALine) {
    runner.hardware->addInput("alsa_input.usb-Yeti", "Yeti Stereo Microphone", TransportTypeCode::usb);
    runner.hardware->addDevice({{"alsa_output.pci.monitor", "Monitor of Speakers", TransportTypeCode::builtIn, false}, {}, true});
    runner.hardware->addDevice({{"bluez_input.headset", std::nullopt, TransportTypeCode::bluetooth, true}, {}, true});
    runner.hardware->addInput("alsa_input.pci", "Built-in Audio Analog Stereo", TransportTypeCode::builtIn);
    const ModeRun run = runner.run({"--list-mics", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "alsa_input.usb-Yeti\tYeti Stereo Microphone\n"
                       "bluez_input.headset\tUnknown\n"
                       "alsa_input.pci\tBuilt-in Audio Analog Stereo\n");
    EXPECT_EQ(run.err, "");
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
    EXPECT_EQ(RecordRunner::duration({"--record", "nan"}), 6.0);
    EXPECT_EQ(RecordRunner::duration({"--record", "inf"}), 6.0);
    EXPECT_EQ(RecordRunner::duration({"--record", "1e999"}), 6.0);
    EXPECT_EQ(RecordRunner::duration({"--record", "0"}), 6.0);
    EXPECT_EQ(RecordRunner::duration({"2", "--record", "--record", "3"}), 6.0); // the first one counts
    EXPECT_THROW(RecordRunner::duration({"--record", "1e300"}), CommandLine::UsageError);

    auto expected = ChunkedTranscriptionParameters::defaults();
    EXPECT_EQ(BackendCLIRunner::chunkParameters({"--cli-chunked", "x.wav"}), expected);
    expected.silenceGapSeconds = 0.5;
    expected.minChunkSeconds = 10;
    EXPECT_EQ(BackendCLIRunner::chunkParameters({"--cli-chunked", "x.wav", "--silence", "0.5", "--min-chunk", "10"}),
              expected);
    // The first occurrence of an option counts.
    EXPECT_EQ(BackendCLIRunner::chunkParameters({"--gate", "5", "--gate", "7"}).shortDictationGateSeconds, 5.0);
    // The smallest chunks the rules allow: just above the overlap, minimum equal to maximum.
    const auto smallest = BackendCLIRunner::chunkParameters({"--min-chunk", "0.26", "--max-chunk", "0.26"});
    EXPECT_EQ(smallest.minChunkSeconds, 0.26);
    EXPECT_EQ(smallest.maxChunkSeconds, 0.26);
    EXPECT_EQ(smallest.overlapSeconds, 0.25);
    // The operand of the mode is no option, even when it looks like one.
    EXPECT_EQ(BackendCLIRunner::chunkParameters({"--cli-chunked", "--gate", "--gate", "3"}).shortDictationGateSeconds, 3.0);
    for (const auto& args : std::vector<std::vector<std::string>>{{"--gate", "5", "--gate", "-7", "--silence", "-1"},
                                                                   {"--gate", "abc"}, {"--min-chunk", " 10"},
                                                                   {"--max-chunk"}, {"--silence", "0x10"}})
        EXPECT_THROW(BackendCLIRunner::chunkParameters(args), CommandLine::UsageError) << args.front() << " " << args.back();
}

// An engine or a clean-up style is one of its names exactly, or the default when the option is absent.
TEST(ModeOptions, EnginesAndModesAreTheirNamesOrTheDefault) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(BackendCLIRunner::backendEngine(Args{"--engine", "parakeet"}), TranscriptionEngine::parakeet);
    EXPECT_EQ(BackendCLIRunner::backendEngine(Args{"--engine", "groq"}), TranscriptionEngine::groq);
    EXPECT_EQ(BackendCLIRunner::backendEngine(Args{"--cli-backend", "x.wav"}), TranscriptionEngine::groq);
    EXPECT_EQ(BackendCLIRunner::chunkedEngine(Args{"--engine", "groq"}), TranscriptionEngine::groq);
    EXPECT_EQ(BackendCLIRunner::chunkedEngine(Args{"--engine", "parakeet"}), TranscriptionEngine::parakeet);
    EXPECT_EQ(BackendCLIRunner::chunkedEngine(Args{"--cli-chunked", "x.wav"}), TranscriptionEngine::parakeet);
    EXPECT_EQ(BackendCLIRunner::enhanceMode(Args{"--mode", "structured"}), FormattingMode::structured);
    EXPECT_EQ(BackendCLIRunner::enhanceMode(Args{"--mode", "clean"}), FormattingMode::clean);
    EXPECT_EQ(BackendCLIRunner::enhanceMode(Args{"--mode", "polished"}), FormattingMode::polished);
    EXPECT_EQ(BackendCLIRunner::enhanceMode(Args{"--enhance", "text"}), FormattingMode::polished);
    EXPECT_EQ(BackendCLIRunner::enhanceMode(Args{"--enhance", "--mode"}), FormattingMode::polished); // the text
    EXPECT_EQ(BackendCLIRunner::enhanceMode(Args{"--mode", "clean", "--enhance", "--mode"}), FormattingMode::clean);

    const struct {
        Args args;
        const char* why;
    } refused[] = {
        {{"--engine", "whisper"}, "--engine whisper is not one of parakeet, groq"},
        {{"--engine", "Parakeet"}, "--engine Parakeet is not one of parakeet, groq"},
        {{"--engine"}, "--engine needs a value: one of parakeet, groq"},
        {{"--mode", "Structured"}, "--mode Structured is not one of clean, polished, structured"},
        {{"--mode", ""}, "--mode  is not one of clean, polished, structured"},
        {{"--enhance", "text", "--mode"}, "--mode needs a value: one of clean, polished, structured"},
    };
    const auto why = [](auto read, const Args& args) -> std::string {
        try {
            read(args);
        } catch (const CommandLine::UsageError& error) {
            return error.what();
        }
        return "accepted";
    };
    for (const auto& c : refused) {
        if (c.args[0] == "--engine") {
            EXPECT_EQ(why(BackendCLIRunner::backendEngine, c.args), c.why);
            EXPECT_EQ(why(BackendCLIRunner::chunkedEngine, c.args), c.why);
        } else {
            EXPECT_EQ(why(BackendCLIRunner::enhanceMode, c.args), c.why);
        }
    }
}

} // namespace
