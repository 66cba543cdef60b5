// The login item's autostart entry: a file in the user's configuration that anyone may have edited.
//
// Input: an entry's bytes; their first line, once more, stands as an executable path to write an entry
// for. Invariants: reading never throws; an entry taken for ours names exactly that program and the
// marker; every entry written reads back as ours, for that program only.

#include "FuzzSupport.hpp"

#include "Platform/Linux/LoginItem/AutostartEntry.hpp"

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    const std::string executable = "/usr/bin/scrivet";

    const auto status = Fuzz::mustSucceed("reading an entry", [&] { return AutostartEntry::status(bytes, executable); });
    const auto keys = Fuzz::mustSucceed("reading keys", [&] { return AutostartEntry::readKeys(bytes); });
    if (status == LoginItemStatus::enabled) {
        Fuzz::check(keys.has_value() && keys->count("Exec") == 1, "an entry taken for ours has no Exec");
        const auto arguments = AutostartEntry::execArguments(keys->at("Exec"));
        Fuzz::check(arguments == std::vector<std::string>{executable, std::string(loginItemLaunchArgument)},
                    "an entry taken for ours starts something else", keys->at("Exec"));
    }
    if (keys && keys->count("Exec")) {
        Fuzz::mustSucceed("splitting Exec", [&] { return AutostartEntry::execArguments(keys->at("Exec")); });
    }

    const std::string path(bytes.substr(0, bytes.find('\n')));
    const auto entry = Fuzz::mustSucceed("writing an entry", [&] { return AutostartEntry::render(path); });
    if (entry) {
        Fuzz::check(AutostartEntry::status(*entry, path) == LoginItemStatus::enabled, "a written entry reads as not ours",
                    *entry);
        if (path != executable) {
            Fuzz::check(AutostartEntry::status(*entry, executable) == LoginItemStatus::notFound,
                        "a written entry starts another program", *entry);
        }
    }
    return 0;
}
