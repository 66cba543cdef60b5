// What a durable retry reads of a realtime take's folder: a record that cannot be read counts as none,
// one that is read but is no record (or is too large to be one) stays present so that it fails to
// decode, the marker, and the sidecars. A record that cannot be read says so in one log line.

#include "ScrivetMac/Realtime/MacSonioxCheckpointFolderReader.hpp"

#include "Support/LogLines.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace scrivet {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

struct FolderCase {
    const char* name;
    std::function<void(const fs::path& folder)> arrange;
    std::optional<std::string> checkpointBytes;
    bool attempted;
    std::optional<std::string> floor;
    std::optional<std::string> contextual;
    std::size_t unreadableLines = 0;
};

TEST(CheckpointFolderReader, ReadsWhatTheRetryDecidesOn) {
    const std::string big(maxCheckpointRecordBytes + 1, ' ');
    const FolderCase cases[] = {
        {"no folder", [](const fs::path&) {}, std::nullopt, false, std::nullopt, std::nullopt},
        {"marker only", [](const fs::path& f) { write(f / "attempted", "attempted"); }, std::nullopt, true,
         std::nullopt, std::nullopt},
        {"record is a folder", [](const fs::path& f) { fs::create_directories(f / "checkpoint.json"); }, std::nullopt,
         false, std::nullopt, std::nullopt, 1},
        {"record garbage", [](const fs::path& f) { write(f / "checkpoint.json", "{\"terminal\":"); },
         std::string("{\"terminal\":"), false, std::nullopt, std::nullopt},
        {"record too large", [&](const fs::path& f) { write(f / "checkpoint.json", big); }, std::string(), false,
         std::nullopt, std::nullopt},
        {"sidecars", [](const fs::path& f) {
             write(f / "final_text.txt", "Café Noir at eight");
             write(f / "contextual_text.txt", "Café Noir at 8");
             write(f / "attempted", "attempted");
         },
         std::nullopt, true, std::string("Café Noir at eight"), std::string("Café Noir at 8")},
    };
    for (const auto& c : cases) {
        ScopedMemoryLog log;
        testsupport::TemporaryDirectory root;
        const fs::path folder = root.path() / "0b7e8d52-3c1a-4f0e-9a6b-5d4c3b2a1f0e";
        c.arrange(folder);
        const auto read = readSonioxCheckpointFolder(MacSonioxCheckpointStore(folder));
        EXPECT_EQ(read.checkpointBytes, c.checkpointBytes) << c.name;
        EXPECT_EQ(read.attempted, c.attempted) << c.name;
        EXPECT_EQ(read.floorText, c.floor) << c.name;
        EXPECT_EQ(read.contextualText, c.contextual) << c.name;
        EXPECT_EQ(test::linesWithAll(log.sink(), {"checkpoint record unreadable", "checkpoint.json"}), c.unreadableLines)
            << c.name;
    }
}

} // namespace
} // namespace scrivet
