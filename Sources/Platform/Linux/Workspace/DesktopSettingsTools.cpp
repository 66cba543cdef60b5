#include "Platform/Linux/Workspace/DesktopSettingsTools.hpp"

#include "ScrivetCore/Support/ChildProcess.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace scrivet {

namespace {

const Log& toolsLog() {
    static const Log log("com.scrivet.mac", "desktop-settings");
    return log;
}

std::string processPath() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

// Starts `argv` in the background of a shell that ends at once: the tool is nobody's child of ours, so
// it outlives nothing here and leaves no zombie, and no fork happens in this threaded process. True when
// the shell ran and put the tool in the background (the program was found executable before).
bool startDetached(const std::vector<std::string>& argv) {
    ChildSpawn shell{.arguments = {"/bin/sh", "-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &"},
                     .input = ChildStream::inherited,
                     .output = ChildStream::inherited,
                     .error = ChildStream::inherited};
    shell.arguments.insert(shell.arguments.end(), argv.begin(), argv.end());
    return ChildProcess::run(shell).succeeded();
}

} // namespace

const std::vector<SettingsTool>& settingsTools(DesktopSettingsPage page) {
    static const std::vector<SettingsTool> sound{
        {"gnome-control-center", {"sound"}},
        {"kcmshell6", {"kcm_pulseaudio"}},
        {"kcmshell5", {"kcm_pulseaudio"}},
        {"pavucontrol-qt", {}},
        {"pavucontrol", {}},
    };
    static const std::vector<SettingsTool> accessibility{
        {"gnome-control-center", {"universal-access"}},
        {"kcmshell6", {"kcm_access"}},
        {"kcmshell5", {"kcm_access"}},
    };
    return page == DesktopSettingsPage::sound ? sound : accessibility;
}

std::optional<SettingsTool> installedSettingsTool(DesktopSettingsPage page, const std::string& path) {
    for (const auto& tool : settingsTools(page)) {
        std::size_t start = 0;
        while (start <= path.size()) {
            const auto end = std::min(path.find(':', start), path.size());
            const std::string folder = path.substr(start, end - start);
            start = end + 1;
            if (folder.empty() || folder.front() != '/') continue; // only absolute folders: never the current one
            const auto program = std::filesystem::path(folder) / tool.program;
            std::error_code error;
            if (std::filesystem::is_regular_file(program, error) && ::access(program.c_str(), X_OK) == 0)
                return SettingsTool{program.string(), tool.arguments};
        }
    }
    return std::nullopt;
}

bool DesktopSettingsTools::canOpen(DesktopSettingsPage page) const {
    return installedSettingsTool(page, processPath()).has_value();
}

bool DesktopSettingsTools::open(DesktopSettingsPage page) {
    const auto tool = installedSettingsTool(page, processPath());
    if (!tool) {
        toolsLog().notice("open-settings " + Log::kv("page", toRaw(page)) + " outcome=no-tool");
        return false;
    }
    std::vector<std::string> argv{tool->program};
    argv.insert(argv.end(), tool->arguments.begin(), tool->arguments.end());
    const bool started = startDetached(argv);
    toolsLog().info("open-settings " + Log::kv("page", toRaw(page)) + " " + Log::kv("tool", tool->program) +
                    " outcome=" + (started ? "started" : "failed"));
    return started;
}

} // namespace scrivet
