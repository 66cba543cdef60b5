#include "Platform/Linux/Workspace/DesktopSettingsTools.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace scrivet {
namespace {

namespace fs = std::filesystem;
using Page = DesktopSettingsPage;

// A folder of stand-in programs, each an executable script that records its arguments.
class ToolFolder {
public:
    fs::path add(const std::string& folder, const std::string& program, bool executable = true) {
        const auto dir = root_.path() / folder;
        fs::create_directories(dir);
        const auto file = dir / program;
        std::ofstream(file) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " << (root_.path() / "ran").string() << "\n";
        ::chmod(file.c_str(), executable ? 0755 : 0644);
        return file;
    }
    std::string folder(const std::string& name) const { return (root_.path() / name).string(); }
    fs::path ran() const { return root_.path() / "ran"; }

private:
    testsupport::TemporaryDirectory root_;
};

// Each page takes the first tool of its list that is installed, whichever folder of PATH holds it;
// a file that is not executable, a relative folder and an empty PATH find nothing.
TEST(DesktopSettingsTools, EachPageTakesTheFirstInstalledToolOfItsList) {
    ToolFolder tools;
    const auto pavucontrol = tools.add("a", "pavucontrol");
    const auto kde = tools.add("b", "kcmshell6");
    tools.add("c", "gnome-control-center", false);
    const std::string path = tools.folder("a") + ":" + tools.folder("c") + "::relative:" + tools.folder("b");
    const struct {
        const char* name;
        Page page;
        std::string path;
        std::optional<SettingsTool> tool;
    } cases[] = {
        {"sound: KDE's module before the mixer", Page::sound, path, SettingsTool{kde.string(), {"kcm_pulseaudio"}}},
        {"accessibility: KDE's module", Page::accessibility, path, SettingsTool{kde.string(), {"kcm_access"}}},
        {"sound: the mixer alone", Page::sound, tools.folder("a"), SettingsTool{pavucontrol.string(), {}}},
        {"accessibility: a mixer does not show it", Page::accessibility, tools.folder("a"), std::nullopt},
        {"not executable", Page::sound, tools.folder("c"), std::nullopt},
        {"relative folder", Page::sound, "a", std::nullopt},
        {"empty PATH", Page::sound, "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(installedSettingsTool(c.page, c.path), c.tool) << c.name;
}

// open() starts the page's tool with its arguments and returns without waiting for it; without a tool
// it starts nothing and says so.
TEST(DesktopSettingsTools, OpenStartsThePagesToolDetached) {
    ToolFolder tools;
    const auto gnome = tools.add("bin", "gnome-control-center");
    const char* saved = std::getenv("PATH");
    const std::string old = saved ? saved : "";
    ::setenv("PATH", tools.folder("bin").c_str(), 1);
    DesktopSettingsTools settings;
    EXPECT_TRUE(settings.canOpen(Page::sound));
    EXPECT_TRUE(settings.open(Page::sound));
    std::string ran;
    for (int i = 0; i < 500 && ran.find('\n', gnome.string().size() + 1) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the tool runs on its own
        std::ifstream in(tools.ran());
        ran.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(ran, gnome.string() + "\nsound\n");
    ::setenv("PATH", "", 1);
    EXPECT_FALSE(settings.canOpen(Page::accessibility));
    EXPECT_FALSE(settings.open(Page::accessibility));
    ::setenv("PATH", old.c_str(), 1);
}

} // namespace
} // namespace scrivet
