#pragma once
// Test holes for checking Bluetooth dropout repair on real hardware: a request in the user defaults
// under "scrivet.qa.hole" ("deadline,offset,length", milliseconds) makes the capture engine zero a
// stretch of headset audio a given time after the cut-over. Each distinct request text is used at most
// once per process, and none after its deadline. Without a request nothing happens.
//
// Thread safety: one injector per capture engine, called only on that engine's serial sample queue.
// The process-wide set of used request texts is shared by all injectors behind its own lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace scrivet {

class QaHoleInjector {
public:
    static constexpr std::string_view defaultsKey = "scrivet.qa.hole";
    static constexpr std::int64_t samplesPerMillisecond = 16;

    // A parsed request: the deadline in milliseconds since 1970-01-01 UTC, and the hole's offset after
    // the cut-over and its length, both in milliseconds.
    struct Request {
        std::int64_t deadline = 0;
        std::int64_t offset = 0;
        std::int64_t length = 0;
        bool operator==(const Request&) const = default;
    };

    // The request a text holds, after white space and line breaks are trimmed from both ends: exactly
    // three decimal 64-bit integers ("+" or "-" and digits only) between commas, empty pieces left out.
    // Nothing for any other text. Says nothing about the deadline or whether the values make a hole.
    static std::optional<Request> parse(std::string_view text);

    // The samples after the cut-over that a request zeroes, `start` up to but not including `end`.
    struct Hole {
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool operator==(const Hole&) const = default;
    };

    // The hole of a request at `nowMillis`: nothing once the deadline is reached, for an offset below 0
    // or a length below 1, and when the end in samples ((offset + length) × 16) does not fit 64 bits.
    static std::optional<Hole> holeFor(const Request& request, std::int64_t nowMillis);

    // The wall clock in milliseconds since 1970-01-01 UTC.
    static std::int64_t systemNowMillis();

    // `readValue` gives the current request text (the user defaults' string under defaultsKey, empty
    // when there is none); the engine passes the reader of the process's defaults. Both functions are
    // called only from armAtCutover().
    explicit QaHoleInjector(std::function<std::string()> readValue,
                            std::function<std::int64_t()> nowMillis = &QaHoleInjector::systemNowMillis);

    // Called at every cut-over to the headset, right after the engine resets its count of samples since
    // the cut-over to 0. Disarms, then arms the hole of a request that is new to this process, parses,
    // has not expired, has an offset of at least 0 and a length of at least 1, and whose end in samples
    // fits 64 bits. Everything else arms nothing and is not reported. A non-empty text is marked as used
    // whether it arms or not.
    void armAtCutover();

    // Zeroes the samples of `frame` that fall into the armed hole; `positionSamples` is the number of
    // headset samples handled since the cut-over before this frame (not negative). Returns how many it
    // zeroed. When that is above 0 the engine recomputes the frame's signal flag from the samples.
    std::int64_t inject(std::span<float> frame, std::int64_t positionSamples);

    // −1 when nothing is armed.
    std::int64_t startSample() const { return startSample_; }
    std::int64_t endSample() const { return endSample_; }
    bool isArmed() const { return startSample_ >= 0; }
    // Samples zeroed since the last arming, and as whole milliseconds (the repair line's "qa_hole_ms").
    std::int64_t injectedSamples() const { return injectedSamples_; }
    std::int64_t injectedMillis() const { return injectedSamples_ / samplesPerMillisecond; }

private:
    // Marks `text` as used by this process; false when it already was.
    static bool consume(const std::string& text);

    std::function<std::string()> readValue_;
    std::function<std::int64_t()> nowMillis_;
    std::int64_t startSample_ = -1;
    std::int64_t endSample_ = -1;
    std::int64_t injectedSamples_ = 0;
};

} // namespace scrivet
