#pragma once
// Debian's reference FLAC tools (package flac) run as separate processes: `flac -t` checks a stream,
// `flac -d` decodes it to raw samples and `metaflac` reads its STREAMINFO. They check our encoder
// independently of its own code.

#include "Support/TemporaryDirectory.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::testsupport {

class ReferenceFlac {
public:
    static bool available() {
        return std::system("command -v flac >/dev/null 2>&1 && command -v metaflac >/dev/null 2>&1") == 0;
    }

    struct Check {
        bool accepted = false;
        std::string messages; // what the tool printed on standard error
    };

    // `flac -t`: the stream decodes and every CRC matches. The messages leave out the one warning every
    // file of ours earns: its STREAMINFO carries no MD5 signature (which the format allows).
    Check test(std::string_view flac) const {
        const auto file = dir_.write("test.flac", flac);
        const auto errors = dir_.path() / "test.err";
        const bool ok = run("flac -t -s " + quoted(file) + " 2>" + quoted(errors));
        std::istringstream lines(readFile(errors));
        std::string messages;
        for (std::string line; std::getline(lines, line);)
            if (line.find("cannot check MD5 signature since it was unset in the STREAMINFO") == std::string::npos)
                messages += line + "\n";
        return {ok, messages};
    }

    // `flac -d` to raw signed 16-bit little-endian samples; nothing when the decoder refuses.
    std::optional<std::vector<std::int16_t>> decode(std::string_view flac) const {
        const auto file = dir_.write("decode.flac", flac);
        const auto raw = dir_.path() / "decode.raw";
        if (!run("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + quoted(raw) + " " +
                 quoted(file) + " 2>/dev/null"))
            return std::nullopt;
        const std::string bytes = readFile(raw);
        std::vector<std::int16_t> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                                   static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
        return samples;
    }

    struct StreamInfo {
        std::int64_t sampleRate = 0;
        std::int64_t channels = 0;
        std::int64_t bitsPerSample = 0;
        std::int64_t totalSamples = 0;
        std::int64_t minBlockSize = 0;
        std::int64_t maxBlockSize = 0;
    };

    // The STREAMINFO fields as metaflac reads them.
    std::optional<StreamInfo> streamInfo(std::string_view flac) const {
        const auto file = dir_.write("info.flac", flac);
        const auto out = dir_.path() / "info.txt";
        if (!run("metaflac --show-sample-rate --show-channels --show-bps --show-total-samples "
                 "--show-min-blocksize --show-max-blocksize " +
                 quoted(file) + " >" + quoted(out) + " 2>/dev/null"))
            return std::nullopt;
        std::istringstream lines(readFile(out));
        StreamInfo info;
        if (!(lines >> info.sampleRate >> info.channels >> info.bitsPerSample >> info.totalSamples >>
              info.minBlockSize >> info.maxBlockSize))
            return std::nullopt;
        return info;
    }

    // `flac -0` of a WAV file, for comparing sizes.
    std::optional<std::string> encodeLevel0(std::string_view wav) const {
        const auto file = dir_.write("encode.wav", wav);
        const auto out = dir_.path() / "encode.flac";
        if (!run("flac -0 -s -f -o " + quoted(out) + " " + quoted(file) + " 2>/dev/null")) return std::nullopt;
        return readFile(out);
    }

private:
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

    static std::string quoted(const std::filesystem::path& path) {
        std::string out = "'";
        for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TemporaryDirectory dir_;
};

} // namespace scrivet::testsupport
