/*
 * Turns a JSON document into the store's file text and passes finished bytes to the atomic writer.
 */
#include "ScrivetCore/Store/StoreFiles.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"

namespace scrivet::StoreFiles {

std::string encode(const Json& document) { return dumpJson(document, true); }

void writeAtomically(std::string_view data, const std::filesystem::path& file) {
    AtomicFile::write(file, data);
}

} // namespace scrivet::StoreFiles
