#pragma once
// The one error type that recognition, clean-up, durability and account code throw.

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace scrivet {

class ScrivetError : public std::exception {
public:
    struct Http {
        std::int64_t status = 0;
        std::string body;
        bool operator==(const Http&) const; // text by canonical equivalence
    };
    struct Decoding {
        std::string message;
        bool operator==(const Decoding&) const; // text by canonical equivalence
    };
    struct Network {
        std::string message;
        bool operator==(const Network&) const; // text by canonical equivalence
    };
    struct InvalidAudio {
        std::string message;
        bool operator==(const InvalidAudio&) const; // text by canonical equivalence
    };
    struct MissingAPIKey {
        bool operator==(const MissingAPIKey&) const = default;
    };
    struct Timeout {
        bool operator==(const Timeout&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    using Case = std::variant<Http, Decoding, Network, InvalidAudio, MissingAPIKey, Timeout, Cancelled>;

    explicit ScrivetError(Case value);

    static ScrivetError http(std::int64_t status, std::string body) { return ScrivetError(Http{status, std::move(body)}); }
    static ScrivetError decoding(std::string message) { return ScrivetError(Decoding{std::move(message)}); }
    static ScrivetError network(std::string message) { return ScrivetError(Network{std::move(message)}); }
    static ScrivetError invalidAudio(std::string message) { return ScrivetError(InvalidAudio{std::move(message)}); }
    static ScrivetError missingAPIKey() { return ScrivetError(MissingAPIKey{}); }
    static ScrivetError timeout() { return ScrivetError(Timeout{}); }
    static ScrivetError cancelled() { return ScrivetError(Cancelled{}); }

    const Case& value() const { return value_; }
    template <class C> bool is() const { return std::holds_alternative<C>(value_); }
    template <class C> const C* as() const { return std::get_if<C>(&value_); }

    // `http(status: 404, body: "...")`, `decoding("...")`, `timeout`, …
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    // The same case with an equal payload; text payloads compare by canonical equivalence.
    bool operator==(const ScrivetError& other) const { return value_ == other.value_; }

private:
    Case value_;
    std::string text_;
};

} // namespace scrivet
