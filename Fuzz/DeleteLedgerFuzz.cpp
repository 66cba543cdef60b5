// The dictionary delete ledger file (`dictionary-delete-intents.json`), read through its loader from
// a file in a private temporary folder, since reading it and discarding a bad file are one step.
//
// Invariants: loading never throws; it gives distinct, non-empty ids, and keeps the file only when it
// served the owner; the ids written back for the owner load again as the same ids, written the same
// way; for another owner the same file reads as empty and is removed.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Dictionary/DictionaryDeleteLedgerFile.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

using namespace scrivet;

namespace {

constexpr std::string_view owner = "owner-1";

// A private folder for the file, removed when the run ends.
struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string name = (std::filesystem::temp_directory_path() / "scrivet-fuzz-ledger-XXXXXX").string();
        if (!mkdtemp(name.data())) Fuzz::fail("cannot make a temporary folder");
        path = name;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& ledgerPath() {
    static const Folder folder;
    static const std::filesystem::path path = folder.path / DictionaryDeleteLedgerFile::filename;
    return path;
}

void put(std::string_view bytes) {
    std::ofstream out(ledgerPath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Fuzz::check(static_cast<bool>(out.flush()), "cannot write the ledger file");
}

std::vector<std::string> load(std::string_view ownerID) {
    return Fuzz::mustSucceed("loading the delete ledger threw",
                             [&] { return DictionaryDeleteLedgerFile::load(ledgerPath(), ownerID); });
}

std::string persisted(const std::vector<std::string>& ids) {
    std::string written;
    DictionaryDeleteLedgerFile::persist(ids, owner, ledgerPath(),
                                        [&](std::string_view bytes, const std::filesystem::path&) { written = bytes; });
    return written;
}

// Every discarded file is logged: the records go nowhere, not to the run's output.
class Discard final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Log::addSink(std::make_shared<Discard>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    put(Fuzz::bytesOf(data, size));
    const auto ids = load(owner);
    const bool kept = std::filesystem::exists(ledgerPath());
    Fuzz::check(ids.empty() || kept, "ids were loaded from a file that was then removed");
    Fuzz::check(std::set<std::string>(ids.begin(), ids.end()).size() == ids.size(), "the loaded ids repeat");
    Fuzz::check(std::ranges::none_of(ids, [](const std::string& id) { return id.empty(); }), "an empty id was loaded");

    const auto written = Fuzz::mustSucceed("the loaded ids cannot be written", [&] { return persisted(ids); });
    put(written);
    const auto reloaded = load(owner);
    Fuzz::check(reloaded == ids, "written ids load back as other ids", written);
    Fuzz::check(persisted(reloaded) == written, "writing ids loaded back gives other bytes", written);
    Fuzz::check(load("owner-2").empty() && !std::filesystem::exists(ledgerPath()),
                "another owner's ledger was not discarded", written);
    return 0;
}
