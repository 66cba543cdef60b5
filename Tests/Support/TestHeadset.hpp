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

// The speech of a bridged take: `text` spoken by espeak-ng into the built-in sink and, 120 ms later and
// under white noise at 1 % of full scale, into the headset's. Playing starts from a thread of its own once
// `streams` recording streams are connected to the server (both units of a bridged take), at most 15 s
// later; the headset's copy begins and ends with noise only, so the headset carries signal throughout.
class HeadsetSpeech {
public:
    static constexpr double headsetDelaySeconds = 0.12;

    HeadsetSpeech(const std::string& text, const std::filesystem::path& folder)
        : builtIn_(folder / "builtin.wav"), headset_(folder / "headset.wav") {
        const auto spoken = (folder / "spoken.wav").string();
        const auto delayed = (folder / "delayed.wav").string();
        made_ = runCommand("espeak-ng -w " + shellWord(spoken) + " " + shellWord(text) + " && sox " + shellWord(spoken) +
                           " " + shellWord(builtIn_.string()) + " pad 0.3 0.5 && sox " + shellWord(builtIn_.string()) +
                           " " + shellWord(delayed) + " pad " + std::to_string(headsetDelaySeconds) + " 0 && sox " +
                           shellWord(delayed) + " -p synth whitenoise vol 0.01 | sox -m -v 1 " + shellWord(delayed) +
                           " -v 1 -t sox - " + shellWord(headset_.string()))
                    .status == 0;
    }
    ~HeadsetSpeech() {
        if (thread_.joinable()) thread_.join();
    }
    HeadsetSpeech(const HeadsetSpeech&) = delete;
    HeadsetSpeech& operator=(const HeadsetSpeech&) = delete;

    bool made() const { return made_; }
    // The built-in copy, as espeak-ng spoke it (with 0.3 s of silence before and 0.5 s after).
    const std::filesystem::path& builtInWAV() const { return builtIn_; }

    void play(std::size_t streams = 2) {
        thread_ = std::thread([this, streams] {
            for (int tick = 0; tick < 150 && connectedStreams() < streams; ++tick)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (connectedStreams() < streams) {
                failed_ = true;
            } else {
                failed_ = runCommand("paplay --device=" + std::string(TestHeadset::builtInSink) + " " +
                                     shellWord(builtIn_.string()) + " & a=$!; paplay --device=" + TestHeadset::sink + " " +
                                     shellWord(headset_.string()) + " & b=$!; wait $a; s=$?; wait $b && [ $s = 0 ]")
                              .status != 0;
            }
            done_ = true;
        });
    }
    // Whether both copies have been played out (false while playing, and when it failed).
    bool played() const { return done_ && !failed_; }
    bool failed() const { return done_ && failed_; }

private:
    static std::size_t connectedStreams() {
        const std::string outputs = pactl("list short source-outputs");
        return static_cast<std::size_t>(std::count(outputs.begin(), outputs.end(), '\n'));
    }
    std::filesystem::path builtIn_, headset_;
    bool made_ = false;
    std::atomic<bool> done_{false}, failed_{false};
    std::thread thread_;
};

} // namespace scrivet::testsupport
