#pragma once
// For tests against the private PulseAudio server of Scripts/desktop-session (the sink scrivet_spk, the
// microphone scrivet_mic recording what it plays, the pipe source scrivet_fifo): pactl, and why the
// server is not there to test against.

#include "Support/ChildProcess.hpp"

#include <optional>
#include <string>

namespace scrivet::testsupport {

// What `pactl ARGUMENTS` prints.
inline std::string pactl(const std::string& arguments) { return runCommand("pactl " + arguments).out; }

// Why a client that `connected` or not cannot test against the server; nothing when it can.
inline std::optional<std::string> missingTestSoundServer(bool connected) {
    if (!connected) return "no PulseAudio server (run inside Scripts/desktop-session)";
    if (pactl("list short sources").find("scrivet_mic") == std::string::npos)
        return "the server has no scrivet_mic source (start it as Scripts/desktop-session does)";
    return std::nullopt;
}

} // namespace scrivet::testsupport
