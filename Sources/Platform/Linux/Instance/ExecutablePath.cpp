/*
 * Finds the path of a process's executable by reading its exe link under /proc, with no value when
 * the link cannot be read.
 */
#include "Platform/Linux/Instance/ExecutablePath.hpp"

#include <unistd.h>

#include <array>

namespace scrivet {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

std::optional<std::string> readLink(const std::string& link) {
    std::array<char, 4096> buffer{};
    // readlink() adds no terminating null, so the text is bounded by the returned length.
    const auto length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // A target that fills the buffer may have been cut: no path rather than a wrong one.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return executablePathFromProcLink(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

} // namespace

// Linux appends the mark once the running file is unlinked: "/opt/app (deleted)" becomes
// "/opt/app". A target that is nothing but the mark is kept whole.
std::string executablePathFromProcLink(std::string_view target) {
    if (target.size() > kDeletedMark.size() && target.ends_with(kDeletedMark))
        target.remove_suffix(kDeletedMark.size());
    return std::string(target);
}

std::optional<std::string> executablePathOf(int pid) {
    if (pid <= 0) return std::nullopt;
    return readLink("/proc/" + std::to_string(pid) + "/exe");
}

std::optional<std::string> ownExecutablePath() { return readLink("/proc/self/exe"); }

} // namespace scrivet
