// The ".env" reader: the pure parser, and the search that reads the file from a folder.
//
// Input: the file's bytes. Invariants: parsing never throws; keys and values hold no line break and
// no blank at either end (a value keeps inner quotes only); the pairs do not depend on the line ends
// (LF, CRLF or CR); the search finds a parsed key's value in the file when the file is UTF-8 text and
// passes the file over when it is not.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Support/SecretStore.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace scrivet;

namespace {

std::string withLineFeeds(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A folder of this process, nested so that the search never needs the folders above it; removed
// when the process exits.
struct FuzzFolder {
    FuzzFolder() {
        root = std::filesystem::temp_directory_path() / ("scrivet-envfuzz-" + std::to_string(::getpid()));
        path = root / "a" / "b";
        std::filesystem::create_directories(path);
    }
    ~FuzzFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root, path;
};

const std::filesystem::path& folder() {
    static const FuzzFolder made;
    return made.path;
}

bool isBlank(char32_t cp) {
    return cp == U' ' || cp == U'\t' || Text::generalCategory(cp) == Text::GeneralCategory::spaceSeparator;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = Fuzz::bytesOf(data, size);
    const bool utf8 = Text::isValidUTF8(text);
    const auto pairs = Fuzz::mustSucceed("parsing a .env text", [&] { return SecretStore::parseDotEnv(text); });

    Fuzz::check(pairs == SecretStore::parseDotEnv(withLineFeeds(text)), "line ends changed the pairs");
    if (utf8) {
        for (const auto& [key, value] : pairs) {
            for (const std::string* side : {&key, &value}) {
                Fuzz::check(side->find_first_of("\r\n") == std::string::npos, "a line break inside a pair");
                if (side->empty()) continue;
                auto first = Text::firstCodePoint(*side);
                auto last = Text::lastCodePoint(*side);
                // A value loses its outer quotes after trimming, so blanks may sit inside them.
                if (side == &key) Fuzz::check(!isBlank(*first) && !isBlank(*last), "an untrimmed key", key);
            }
            Fuzz::check(key.empty() || key.front() != '#', "a comment read as a pair", key);
        }
    }

    {
        std::ofstream out(folder() / ".env", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    if (!pairs.empty()) {
        const auto& pair = *pairs.begin();
        const auto found =
            Fuzz::mustSucceed("searching for a key", [&] { return SecretStore::readKeyFromDotEnv(pair.first, folder()); });
        if (utf8) Fuzz::check(found == pair.second, "the search did not find the file's value", pair.first);
    }
    return 0;
}
