#pragma once
// A keyboard layout as the label helpers ask for it (KeyLabels::LayoutText): the text of each listed
// key code, nothing for the others.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace scrivet::testsupport {

inline std::function<std::optional<std::string>(std::uint32_t)> layoutOf(std::map<std::uint32_t, std::string> keys) {
    return [keys = std::move(keys)](std::uint32_t code) -> std::optional<std::string> {
        if (const auto it = keys.find(code); it != keys.end()) return it->second;
        return std::nullopt;
    };
}

} // namespace scrivet::testsupport
