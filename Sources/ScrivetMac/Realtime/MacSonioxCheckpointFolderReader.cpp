#include "ScrivetMac/Realtime/MacSonioxCheckpointFolderReader.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <system_error>

namespace scrivet {

MacSonioxCheckpointFolder readSonioxCheckpointFolder(const MacSonioxCheckpointStore& store) {
    namespace fs = std::filesystem;
    MacSonioxCheckpointFolder folder;
    const fs::path record = store.directory() / std::string(MacSonioxCheckpointStore::checkpointFileName);
    try {
        folder.checkpointBytes = AtomicFile::read(record, maxCheckpointRecordBytes);
    } catch (const std::system_error& error) {
        // Too large: it was there, and it is no record. Any other failure: it could not be read, and
        // the retry goes on as without one.
        if (error.code() == std::errc::file_too_large) {
            folder.checkpointBytes = std::string();
        } else {
            Log("com.scrivet.mac", "soniox")
                .error("checkpoint record unreadable " + Log::kv("path", record.string()) + " " +
                       Log::kv("error", error.what()));
        }
    }
    std::error_code ignored;
    folder.attempted = fs::exists(store.directory() / std::string(MacSonioxCheckpointStore::attemptedMarkerName), ignored);
    folder.floorText = store.sidecarText();
    folder.contextualText = store.contextualSidecarText();
    return folder;
}

} // namespace scrivet
