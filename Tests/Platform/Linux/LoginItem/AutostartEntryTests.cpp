// The autostart entry: written for awkward executable paths it reads back as exactly that program with
// the marker and passes the desktop's validator; damaged or foreign files are never taken for ours; the
// login-item service over a real file in a temporary configuration folder.

#include "Platform/Linux/LoginItem/AutostartEntry.hpp"
#include "Platform/Linux/LoginItem/AutostartLoginItem.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace scrivet::testing {
namespace {

using testsupport::fileText;
using testsupport::runCommand;
using testsupport::shellWord;

// Between them these hold a space, non-ASCII letters, double quotes, a dollar sign, backticks, a
// backslash, percent signs and an apostrophe, characters that quoting or field codes in an Exec
// line could alter. The validator test picks entries by index, so a change of order changes what
// it checks.
const std::vector<std::string> awkwardExecutables{
    "/usr/bin/scrivet",
    "/home/zoë/Applications/Scrivet Beta/scrivet",
    "/opt/say \"hi\"/$HOME/`id`/scrivet",
    "/tmp/back\\slash/100%/%u/scrivet",
    "/home/o'brien/bin/scrivet",
};

TEST(AutostartEntry, RendersEveryPathSoThatItReadsBackAsThatProgramWithTheMarker) {
    for (const std::string& executable : awkwardExecutables) {
        const auto entry = AutostartEntry::render(executable);
        ASSERT_TRUE(entry) << executable;
        const auto keys = AutostartEntry::readKeys(*entry);
        ASSERT_TRUE(keys) << *entry;
        EXPECT_EQ(keys->at("Name"), "Velmora") << "the session's list of startup programs shows the product's name";
        // Comparing the parsed arguments rather than the text leaves the style of quoting free, as
        // long as it reads back to exactly these two words.
        EXPECT_EQ(AutostartEntry::execArguments(keys->at("Exec")),
                  (std::vector<std::string>{executable, "--at-login"}))
            << *entry;
        EXPECT_EQ(AutostartEntry::status(*entry, executable), LoginItemStatus::enabled) << *entry;
        // The path must match as a whole: an entry for /usr/bin/scrivet is not one for
        // /usr/bin/scrivet2.
        EXPECT_EQ(AutostartEntry::status(*entry, executable + "2"), LoginItemStatus::notFound) << *entry;
    }
    // An empty path or one with a control character gives no entry at all, instead of a file that
    // would break into other lines or name another program.
    for (const char* unwritable : {"", "/tmp/new\nline/scrivet", "/tmp/tab\t/scrivet"}) {
        EXPECT_EQ(AutostartEntry::render(unwritable), std::nullopt) << unwritable;
    }
}

TEST(AutostartEntry, PassesTheDesktopEntryValidator) {
    // The shell's own lookup tells whether the tool exists; without it the test is skipped, not
    // failed.
    if (runCommand("command -v desktop-file-validate").status != 0) GTEST_SKIP() << "desktop-file-validate is not installed";
    testsupport::TemporaryDirectory folder;
    for (const std::string& executable : {awkwardExecutables[0], awkwardExecutables[1], awkwardExecutables[3]}) {
        // The validator expects the .desktop extension. Each round writes over the same file.
        const auto file = folder.write("scrivet.desktop", *AutostartEntry::render(executable));
        const auto run = runCommand("desktop-file-validate " + shellWord(file.string()));
        EXPECT_EQ(run.status, 0) << executable << "\n" << run.out << run.err;
        // The tool can print warnings and still exit with 0, so its output has to be empty as
        // well.
        EXPECT_EQ(run.out + run.err, "") << executable;
    }
}

TEST(AutostartEntry, ReadsDamagedForeignAndTurnedOffEntriesForWhatTheyAre) {
    const std::string exe = "/usr/bin/scrivet";
    using S = LoginItemStatus;
    struct Case { const char* name; std::string bytes; S status; };
    // Has no Exec line, so that each case adds its own; "noExec" uses it as it stands.
    const std::string head = "[Desktop Entry]\nType=Application\nName=Scrivet\n";
    // An entry counts as ours only if its first group is [Desktop Entry], it is an application and
    // Exec gives exactly the program and the marker, field codes aside. Ours but switched off asks
    // for approval. One damaged line spoils the whole file: "duplicateKey" is refused although its
    // first Exec matches. In "oversized" the filler is only a comment line, but it alone is longer
    // than maxBytes, so the size decides.
    const std::vector<Case> cases{
        {"ours", head + "Exec=/usr/bin/scrivet --at-login\n", S::enabled},
        {"spacesCommentsLocalesCRLF",
         "# written by hand\r\n\r\n[Desktop Entry]\r\nType = Application\r\nName[fr]=Scrivet\r\n"
         "Exec = \"/usr/bin/scrivet\"   --at-login  \r\n[Desktop Action new]\r\nExec=other\r\n",
         S::enabled},
        {"fieldCodeIgnored", head + "Exec=/usr/bin/scrivet --at-login %u\n", S::enabled},
        {"hidden", head + "Exec=/usr/bin/scrivet --at-login\nHidden=true\n", S::requiresApproval},
        {"gnomeOff", head + "Exec=/usr/bin/scrivet --at-login\nX-GNOME-Autostart-enabled=false\n", S::requiresApproval},
        {"gnomeOn", head + "Exec=/usr/bin/scrivet --at-login\nX-GNOME-Autostart-enabled=true\n", S::enabled},
        {"noMarker", head + "Exec=/usr/bin/scrivet\n", S::notFound},
        {"otherProgram", head + "Exec=/usr/local/bin/scrivet --at-login\n", S::notFound},
        {"extraArgument", head + "Exec=/usr/bin/scrivet --at-login --record\n", S::notFound},
        {"noExec", head, S::notFound},
        {"link", "[Desktop Entry]\nType=Link\nExec=/usr/bin/scrivet --at-login\n", S::notFound},
        {"empty", "", S::notFound},
        {"keyBeforeGroup", "Type=Application\n" + head + "Exec=/usr/bin/scrivet --at-login\n", S::notFound},
        {"otherGroupFirst", "[Other]\n" + head + "Exec=/usr/bin/scrivet --at-login\n", S::notFound},
        {"duplicateKey", head + "Exec=/usr/bin/scrivet --at-login\nExec=/bin/sh\n", S::notFound},
        {"lineWithoutEquals", head + "Exec=/usr/bin/scrivet --at-login\ngarbage\n", S::notFound},
        {"badKey", head + "Exec=/usr/bin/scrivet --at-login\nBad Key=1\n", S::notFound},
        {"nulByte", head + "Exec=/usr/bin/scrivet --at-login\n" + std::string(1, '\0'), S::notFound},
        {"unterminatedQuote", head + "Exec=\"/usr/bin/scrivet --at-login\n", S::notFound},
        {"quoteGluedToWord", head + "Exec=\"/usr/bin/scrivet\"x --at-login\n", S::notFound},
        {"lonePercent", head + "Exec=/usr/bin/scrivet --at-login 100%\n", S::notFound},
        {"oversized", head + "Exec=/usr/bin/scrivet --at-login\n#" + std::string(AutostartEntry::maxBytes, 'x'),
         S::notFound},
    };
    for (const Case& c : cases) EXPECT_EQ(AutostartEntry::status(c.bytes, exe), c.status) << c.name;
}

TEST(AutostartEntry, LivesUnderTheConfigurationFolderTheEnvironmentNames) {
    struct Case { const char* xdg; const char* home; std::optional<std::string> path; };
    // Only an absolute configuration folder counts: "relative/cfg", an empty value and an unset
    // one all fall back to .config under the home folder. A trailing slash is not doubled. Without
    // an absolute home folder either, there is no path.
    for (const Case& c : {Case{"/cfg", "/home/ana", "/cfg/autostart/scrivet.desktop"},
                          Case{"/cfg/", "/home/ana", "/cfg/autostart/scrivet.desktop"},
                          Case{"relative/cfg", "/home/ana", "/home/ana/.config/autostart/scrivet.desktop"},
                          Case{"", "/home/ana", "/home/ana/.config/autostart/scrivet.desktop"},
                          Case{nullptr, "/home/ana", "/home/ana/.config/autostart/scrivet.desktop"},
                          Case{nullptr, nullptr, std::nullopt}, Case{nullptr, "home", std::nullopt}}) {
        EXPECT_EQ(AutostartEntry::path(c.xdg, c.home), c.path) << (c.xdg ? c.xdg : "(unset)");
    }
}

// The members build on each other in this order: the path comes from the temporary folder, and the
// item from the path and the program. The autostart folder itself is not created here, so tests
// start without one.
class AutostartLoginItemTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory config;
    std::filesystem::path entry = config.path() / "autostart" / "scrivet.desktop";
    std::string executable = "/home/zoë/bin/scrivet";
    AutostartLoginItem item{entry, executable};
};

TEST_F(AutostartLoginItemTest, RegistersIntoAMissingFolderAndUnregisters) {
    // No file at all is "not registered"; "not found" is for something at that path which is not
    // our entry.
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(item.unregisterItem()) << "nothing to remove is no failure";
    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    // The file holds exactly what render gives, with nothing added by the service.
    EXPECT_EQ(fileText(entry), *AutostartEntry::render(executable));
    EXPECT_TRUE(item.unregisterItem());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST_F(AutostartLoginItemTest, ReplacesADamagedOrStaleEntryButLeavesOneTheUserTurnedOff) {
    // The marker is right but the program is at an old place, so the entry does not start this
    // executable and registering may write over it.
    config.write("autostart/scrivet.desktop", "[Desktop Entry]\nType=Application\nExec=/old/place/scrivet --at-login\n");
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);

    // The rendered entry plus one key: still ours, but turned off. Registering reports failure and
    // keeps every byte, so that the user's choice is not undone by the application.
    const std::string turnedOff = *AutostartEntry::render(executable) + "Hidden=true\n";
    config.write("autostart/scrivet.desktop", turnedOff);
    EXPECT_EQ(item.status(), LoginItemStatus::requiresApproval);
    EXPECT_FALSE(item.registerItem());
    EXPECT_EQ(fileText(entry), turnedOff);
}

TEST_F(AutostartLoginItemTest, FailuresAreReportedAndLeaveNothingHalfDone) {
    // The entry's name taken by a folder: unreadable, and neither written over nor removed.
    std::filesystem::create_directories(entry / "inside");
    // Something is there, so this is not "not registered". The folder inside makes a loss visible:
    // the last check finds it only if neither call removed or replaced the tree.
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
    EXPECT_FALSE(item.registerItem());
    EXPECT_FALSE(item.unregisterItem());
    EXPECT_TRUE(std::filesystem::is_directory(entry / "inside"));

    // The autostart folder's name taken by a file.
    testsupport::TemporaryDirectory other;
    // With a plain file in the folder's place there is nowhere to put the entry; the call fails
    // and the file keeps its text.
    other.write("autostart", "not a folder");
    AutostartLoginItem blocked{other.path() / "autostart" / "scrivet.desktop", executable};
    EXPECT_FALSE(blocked.registerItem());
    EXPECT_EQ(fileText(other.path() / "autostart"), "not a folder");

    // The newline in the program's path means that render gives no entry, so there must be no file
    // afterwards, not even an empty one.
    AutostartLoginItem unwritable{config.path() / "x" / "scrivet.desktop", "/bad\npath"};
    EXPECT_FALSE(unwritable.registerItem());
    EXPECT_FALSE(std::filesystem::exists(config.path() / "x" / "scrivet.desktop"));
}

} // namespace
} // namespace scrivet::testing
