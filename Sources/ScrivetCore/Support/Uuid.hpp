#pragma once
// Random (version 4) UUIDs and their text forms.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class Uuid {
public:
    Uuid() = default; // the nil UUID
    explicit Uuid(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

    static Uuid random();
    // Reads the 8-4-4-4-12 hex form, in either case.
    static std::optional<Uuid> parse(std::string_view text);

    std::string uppercaseString() const; // E621E1F8-C36C-495A-93FC-0C247A3E6E5F
    std::string lowercaseString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace scrivet
