/*
 * Looks a name up in a fixed order of sources and stops at the first that answers. value() tries
 * the environment map, then climbs from the start folder and parses each ".env" file until one
 * holds the key; the API key lookups put the explicit key ahead of both. A file that cannot be
 * read is logged and skipped, so only groqAPIKey() turns a failed lookup into an error.
 */
#include "ScrivetCore/Support/SecretStore.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <system_error>

// POSIX leaves this declaration to the program. It stays outside the namespace, where it would
// name another variable.
extern char** environ;

namespace scrivet {
namespace {

// Spaces, tabs and the other Unicode space separators; line breaks are not blanks here.
bool isBlankCharacter(char32_t cp) {
    // Tab is a control character, not a space separator, so it needs its own test.
    return cp == U' ' || cp == U'\t' || Text::generalCategory(cp) == Text::GeneralCategory::spaceSeparator;
}

std::string trimmedBlanks(std::string_view s) { return Text::trimmed(s, isBlankCharacter); }

void parseLine(std::string_view rawLine, std::map<std::string, std::string>& pairs) {
    const std::string line = trimmedBlanks(rawLine);
    if (line.empty() || line.front() == '#') return;
    // Only the first '=' splits the line: `A=b=c` gives the key `A` and the value `b=c`.
    const auto equals = line.find('=');
    if (equals == std::string::npos) return;
    std::string key = trimmedBlanks(std::string_view(line).substr(0, equals));
    std::string value = trimmedBlanks(std::string_view(line).substr(equals + 1));
    // The size test keeps a lone quote, which is both front and back, as the value. Trimming came
    // before this, so blanks inside the quotes survive.
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                              (value.front() == '\'' && value.back() == '\''))) {
        value = value.substr(1, value.size() - 2);
    }
    pairs[std::move(key)] = std::move(value);
}

} // namespace

std::optional<std::string> SecretStore::value(std::string_view name) const {
    if (auto it = environment.find(std::string(name)); it != environment.end() && !it->second.empty()) return it->second;
    if (envFileSearchStart) return readKeyFromDotEnv(name, *envFileSearchStart);
    return std::nullopt;
}

std::optional<std::string> SecretStore::resolvedGroqAPIKey() const {
    if (explicitKey && !explicitKey->empty()) return explicitKey;
    return value("GROQ_API_KEY");
}

std::string SecretStore::groqAPIKey() const {
    if (auto key = resolvedGroqAPIKey()) return *key;
    throw ScrivetError::missingAPIKey();
}

std::map<std::string, std::string> SecretStore::parseDotEnv(std::string_view text) {
    // A file written on another system may end its lines with CRLF or CR; each reads as one line.
    std::map<std::string, std::string> pairs;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        parseLine(text.substr(start, i - start), pairs);
        // Steps over the LF of a CRLF pair. In "A=1\r\nB=2" the CR at 3 ends the first line, `i`
        // moves to 4 and the next line starts at 5.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // The last line may have no line ending, so the loop has not parsed it.
    if (start < text.size()) parseLine(text.substr(start), pairs);
    return pairs;
}

std::optional<std::string> SecretStore::readKeyFromDotEnv(std::string_view name, const std::filesystem::path& start) {
    std::error_code error;
    // A relative start would run out of parents before reaching the folders above it. Normalising
    // removes `..`, which parent_path() would otherwise treat as a folder name: /a/b/../c becomes
    // /a/c.
    std::filesystem::path folder = std::filesystem::absolute(start, error).lexically_normal();
    if (error) return std::nullopt;
    // "/a/b/" names the folder "/a/b"; without its separator the first step up leaves it.
    if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    const std::string key(name);
    for (int examined = 0; examined < maximumSearchDepth; ++examined) {
        try {
            if (auto text = AtomicFile::read(folder / ".env", maximumEnvFileBytes); text && Text::isValidUTF8(*text)) {
                auto pairs = parseDotEnv(*text);
                if (auto it = pairs.find(key); it != pairs.end()) return it->second;
            }
        } catch (const std::exception& unreadable) {
            // A folder, a device, an oversized or unreadable file: passed over, the search goes on.
            Log("com.scrivet.core", "secrets")
                .info("passed over " + Log::kv("file", (folder / ".env").string()) + " " +
                      Log::kv("error", unreadable.what()));
        }
        std::filesystem::path parent = folder.parent_path();
        // The root is its own parent, so a shallow start ends the climb early: /a/b examines three
        // folders.
        if (parent == folder) break;
        folder = std::move(parent);
    }
    return std::nullopt;
}

std::map<std::string, std::string> SecretStore::processEnvironment() {
    std::map<std::string, std::string> variables;
    // The pointer itself can be null, for instance after clearenv().
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // emplace keeps the first of two entries with the same name, unlike parseLine, where the
        // later one wins.
        variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return variables;
}

} // namespace scrivet
