#pragma once
// Named secrets and settings: a key given explicitly (the batch API key only), then the environment
// handed in, then a ".env" file found by walking up from a start folder. Nothing is cached: the
// file system is read again at every lookup.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// A value: copies may be used from any thread.
struct SecretStore {
    // How many folders a ".env" search examines: the start folder and up to 7 above it.
    static constexpr int maximumSearchDepth = 8;
    // A ".env" file larger than this is passed over like an unreadable one.
    static constexpr std::size_t maximumEnvFileBytes = 1024 * 1024;

    // A batch API key given directly by the creator.
    std::optional<std::string> explicitKey;
    // Environment variables, normally the process environment.
    std::map<std::string, std::string> environment;
    // Where the ".env" search begins; absent: no file is read.
    std::optional<std::filesystem::path> envFileSearchStart;

    // The environment's non-empty value, else the nearest ".env" file's value (even an empty one).
    std::optional<std::string> value(std::string_view name) const;
    // The explicit key when not empty, else "GROQ_API_KEY" as value() finds it.
    std::optional<std::string> resolvedGroqAPIKey() const;
    // resolvedGroqAPIKey(), or ScrivetError missingAPIKey.
    std::string groqAPIKey() const;

    // The pairs of a ".env" text: one "KEY=value" per line (LF, CRLF or CR ends a line), both sides
    // trimmed of blanks, one pair of matching outer quotes dropped from the value; empty lines,
    // lines starting with "#" and lines without "=" skipped; a later key replaces an earlier one.
    static std::map<std::string, std::string> parseDotEnv(std::string_view text);
    // Looks for `name` in the ".env" files of `start` and the folders above it (at most
    // maximumSearchDepth folders): the nearest file holding the key wins. Files that cannot be read
    // as UTF-8 text (missing, a folder, too large, unreadable) are passed over. Never fails.
    static std::optional<std::string> readKeyFromDotEnv(std::string_view name, const std::filesystem::path& start);

    // The variables of this process.
    static std::map<std::string, std::string> processEnvironment();
};

} // namespace scrivet
