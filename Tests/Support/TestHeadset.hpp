#pragma once
// A stand-in Bluetooth headset on the private PulseAudio server of Scripts/desktop-session: a null sink
// "scrivet_headset_spk" whose monitor is remapped into the source "scrivet_headset", tagged as the
// server tags a headset microphone (device.bus=bluetooth, device.api=bluez5). A Bluetooth take begins on
// the first built-in source, the session's scrivet_mic over its own null sink scrivet_spk, so the pair
// is the headset and scrivet_mic, each recording what its own sink plays. HeadsetSpeech feeds both with
// the same espeak-ng speech: as spoken into the built-in sink, and into the headset's delayed and with
// light noise over it, both played in real time by paplay.

#include "Support/ChildProcess.hpp"
#include "Support/TestSoundServer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace scrivet::testsupport {

class TestHeadset {
public:
    static constexpr const char* source = "scrivet_headset";
    static constexpr const char* sink = "scrivet_headset_spk";
    static constexpr const char* builtInSink = "scrivet_spk";

    // Loads the sink and the source; failed() says why when either could not be loaded.
    TestHeadset() {
        load(std::string("module-null-sink sink_name=") + sink);
        load(std::string("module-remap-source master=") + sink + ".monitor source_name=" + source +
             " \"source_properties='device.bus=bluetooth device.api=bluez5 device.description=\\\"Test Headset\\\"'\"");
    }
    // Unloads what was loaded, the source before its sink.
    ~TestHeadset() {
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) pactl("unload-module " + *it);
    }
    TestHeadset(const TestHeadset&) = delete;
    TestHeadset& operator=(const TestHeadset&) = delete;

    const std::optional<std::string>& failed() const { return failed_; }

private:
    void load(const std::string& arguments) {
        if (failed_) return;
        std::string module = pactl("load-module " + arguments);
        module.erase(std::remove(module.begin(), module.end(), '\n'), module.end());
        if (module.empty() || !std::all_of(module.begin(), module.end(), [](char c) { return c >= '0' && c <= '9'; }))
            failed_ = "pactl could not load " + arguments;
        else
            modules_.push_back(module);
    }
    std::vector<std::string> modules_;
    std::optional<std::string> failed_;
};

// The speech of a bridged take: `text` spoken by espeak-ng into the built-in sink and, 120 ms later, cut
// to the 300–3,400 Hz band of a headset's voice link and under white noise at 2 % of full scale, into the
// headset's (so the backstop is distinct from the headset, as another microphone is). Playing starts
// from threads of their own once `streams` recording streams are connected to the server (both units of
// a bridged take), at most 15 s later. The headset's copy begins with noise and goes on with noise for
// 1.5 s after the speech: a take stopped soon after the built-in copy has played never meets the exact
// zeros of an idle sink on the headset.
class HeadsetSpeech {
public:
    static constexpr double headsetDelaySeconds = 0.12;

    HeadsetSpeech(const std::string& text, const std::filesystem::path& folder)
        : builtIn_(folder / "builtin.wav"), headset_(folder / "headset.wav") {
        const auto spoken = (folder / "spoken.wav").string();
        const auto delayed = (folder / "delayed.wav").string();
        made_ = runCommand("espeak-ng -w " + shellWord(spoken) + " " + shellWord(text) + " && sox " + shellWord(spoken) +
                           " " + shellWord(builtIn_.string()) + " pad 0.3 0.5 && sox " + shellWord(builtIn_.string()) +
                           " " + shellWord(delayed) + " pad " + std::to_string(headsetDelaySeconds) +
                           " 1.5 highpass 300 lowpass 3400 && sox " + shellWord(delayed) +
                           " -p synth whitenoise vol 0.02 | sox -m -v 1 " + shellWord(delayed) + " -v 1 -t sox - " +
                           shellWord(headset_.string()))
                    .status == 0;
    }
    ~HeadsetSpeech() {
        for (auto* thread : {&builtInThread_, &headsetThread_})
            if (thread->joinable()) thread->join();
    }
    HeadsetSpeech(const HeadsetSpeech&) = delete;
    HeadsetSpeech& operator=(const HeadsetSpeech&) = delete;

    bool made() const { return made_; }

    void play(std::size_t streams = 2) {
        const auto player = [streams](const char* sink, std::filesystem::path wav, Outcome& outcome) {
            return std::thread([streams, sink, wav = std::move(wav), &outcome] {
                for (int tick = 0; tick < 150 && connectedStreams() < streams; ++tick)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                outcome.failed = connectedStreams() < streams ||
                                 runCommand("paplay --device=" + std::string(sink) + " " + shellWord(wav.string())).status != 0;
                outcome.done = true;
            });
        };
        builtInThread_ = player(TestHeadset::builtInSink, builtIn_, builtIn);
        headsetThread_ = player(TestHeadset::sink, headset_, headset);
    }

    // Whether a copy has been played out, or could not be.
    struct Outcome {
        std::atomic<bool> done{false}, failed{false};
        bool played() const { return done && !failed; }
    };
    Outcome builtIn, headset;

private:
    static std::size_t connectedStreams() {
        const std::string outputs = pactl("list short source-outputs");
        return static_cast<std::size_t>(std::count(outputs.begin(), outputs.end(), '\n'));
    }
    std::filesystem::path builtIn_, headset_;
    bool made_ = false;
    std::thread builtInThread_, headsetThread_;
};

} // namespace scrivet::testsupport
