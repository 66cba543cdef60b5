// The desktop entry that registers the URL scheme: it is valid, names the scheme the reader calls its
// own, and the desktop hands a URL of that scheme to the program as one argument.

#include "ScrivetMac/Triggers/AppURL.hpp"

#include "Support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace scrivet::desktop_entry_tests {
namespace {

using testsupport::fileText;
using testsupport::runCommand;
using testsupport::shellWord;

const std::filesystem::path entryPath = SCRIVET_DESKTOP_ENTRY;

bool hasProgram(const std::string& name) { return runCommand("command -v " + name).status == 0; }

TEST(DesktopEntryTest, RunsTheProgramWithTheURLForTheApplicationsScheme) {
    const auto entry = fileText(entryPath);
    ASSERT_FALSE(entry.empty()) << entryPath;
    EXPECT_NE(entry.find("\nName=Velmora\n"), std::string::npos) << "the menu shows the product's name\n" << entry;
    EXPECT_NE(entry.find("\nExec=scrivet %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/" + std::string(AppURL::appScheme) + ";\n"), std::string::npos)
        << entry;
}

TEST(DesktopEntryTest, PassesTheDesktopEntryValidator) {
    if (!hasProgram("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    const auto run = runCommand("desktop-file-validate " + shellWord(entryPath.string()));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
}

// A stand-in program under the entry's Exec records its arguments; xdg-open, with this entry as the
// scheme's default handler in private XDG folders, must run it with the URL untouched.
TEST(DesktopEntryTest, TheDesktopHandsASchemeURLToTheProgramAsOneArgument) {
    if (!hasProgram("xdg-open") || !hasProgram("xdg-mime")) GTEST_SKIP() << "xdg-utils is not installed";
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no desktop session (run inside Scripts/desktop-session)";

    testsupport::TemporaryDirectory folder;
    const auto args = folder.path() / "args";
    const auto standIn = folder.write("stand-in", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " +
                                                      shellWord(args.string()) + "\n");
    std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
    auto entry = fileText(entryPath);
    entry.replace(entry.find("Exec=scrivet"), 12, "Exec=" + standIn.string());
    std::filesystem::create_directories(folder.path() / "data" / "applications");
    std::filesystem::create_directories(folder.path() / "config");
    folder.write("data/applications/scrivet.desktop", entry);

    // The generic desktop: only the private folders and the system's own entries are searched.
    const std::string env = "env DE=generic XDG_CURRENT_DESKTOP= XDG_DATA_DIRS=/usr/share XDG_DATA_HOME=" +
                            shellWord((folder.path() / "data").string()) + " XDG_CONFIG_HOME=" +
                            shellWord((folder.path() / "config").string()) + " ";
    const std::string scheme = "x-scheme-handler/" + std::string(AppURL::appScheme);
    auto run = runCommand(env + "xdg-mime default scrivet.desktop " + scheme);
    ASSERT_EQ(run.status, 0) << run.err;
    run = runCommand(env + "xdg-mime query default " + scheme);
    EXPECT_EQ(run.out, "scrivet.desktop\n");

    const std::string url = "scrivet://toggle?from=launcher&x=%20";
    run = runCommand(env + "timeout 20 xdg-open " + shellWord(url));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(fileText(args), "1\n" + url + "\n");

    const auto read = AppURL::read(url);
    ASSERT_TRUE(std::holds_alternative<AppURL>(read));
    EXPECT_EQ(std::get<AppURL>(read).command(), AppURL::Command::toggle);
}

} // namespace
} // namespace scrivet::desktop_entry_tests
