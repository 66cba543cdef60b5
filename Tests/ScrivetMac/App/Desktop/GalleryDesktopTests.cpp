// The built program's "--gallery <mode>" on a real desktop (Scripts/desktop-session): each mode's
// window-id lines read through a pipe as they come, every id a window the X server maps at the
// mode's size, and each window photographed in the light and the dark appearance. The pictures go
// to $SCRIVET_GALLERY_SHOTS when it is set (to be looked at), else to a temporary folder. Skips
// without a display.

#include "../ScrivetProcess.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

namespace fs = std::filesystem;
using testsupport::TemporaryDirectory;

// The gallery running as a child, its standard output a pipe read line by line.
class GalleryProcess {
public:
    // Starts the program with exactly the given environment, its standard output going to the pipe
    // and its errors to a file.
    GalleryProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
                   const fs::path& errors) {
        // The arguments and paths are prepared before the fork. Between fork and exec the child
        // should make only plain system calls, since another thread may have held a lock, such as
        // the allocator's, when the process was copied.
        testsupport::ExecArguments exec(SCRIVET_EXECUTABLE, args, environment);
        char* const* argv = exec.argv();
        char* const* envp = exec.envp();
        const std::string errPath = errors.string();
        int pipeEnds[2];
        // Without a pipe both members stay at -1: nextLine then returns none and the destructor
        // has nothing to stop.
        if (::pipe(pipeEnds) != 0) return;
        // Taken before the fork, so the time to the first line includes starting the process.
        started_ = std::chrono::steady_clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit leaves the child without running the test program's exit handlers. 126 marks a
            // failed redirection and 127 a failed exec; in both cases the pipe closes and nextLine
            // returns none.
            if (err < 0 || ::dup2(pipeEnds[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
            ::close(pipeEnds[0]);
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        // The parent has just closed its own copy of the write end. If it stayed open, read would
        // never report the end of the output after the child exits.
        out_ = pipeEnds[0];
    }
    ~GalleryProcess() {
        // The check matters: kill with a pid of -1 would signal every process the user may signal.
        // Waiting afterwards reaps the child, so one gallery has ended before the next starts.
        // This also runs when an ASSERT leaves the test early.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    // A copy would signal the same child and close the same descriptor a second time.
    GalleryProcess(const GalleryProcess&) = delete;
    GalleryProcess& operator=(const GalleryProcess&) = delete;

    // The next line, waiting at most 30 s of real time (a sanitizer build starts slowly); none when
    // the program ended or said nothing.
    std::optional<std::string> nextLine() {
        // One deadline for the whole call, however many reads a line takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            // One read may bring several lines, so the buffer is searched before waiting for more.
            // What follows the newline stays there for the next call.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (!firstLine_) firstLine_ = std::chrono::steady_clock::now() - started_;
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (out_ < 0 || left.count() <= 0) return std::nullopt;
            pollfd ready{out_, POLLIN, 0};
            // A timeout and a failed poll both count as no line. So does the end of the output
            // below, where an unfinished last line is not returned.
            if (::poll(&ready, 1, int(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const auto count = ::read(out_, chunk, sizeof chunk);
            if (count <= 0) return std::nullopt;
            buffer_.append(chunk, std::size_t(count));
        }
    }
    // None until nextLine has returned a line.
    std::optional<std::chrono::steady_clock::duration> firstLine() const { return firstLine_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::chrono::steady_clock::time_point started_;
    std::optional<std::chrono::steady_clock::duration> firstLine_;
};

// One gallery mode: the word after "--gallery", the keys its lines must carry in printed order,
// and the size of its windows.
struct Family {
    std::string word; // none: the overlay sheet
    std::vector<std::string> keys;
    // 0 leaves both width and height unchecked.
    int width;
    int height; // 0: as tall as the screen allows
};

// Two modes use the key "GALLERY", so a key alone does not identify a window; picture names and
// brightness entries include the mode as well.
const std::vector<Family>& families() {
    static const std::vector<Family> all{
        {"dashboard",
         {"DASHBOARD_overview", "DASHBOARD_slate", "DASHBOARD_dictionary", "DASHBOARD_vocabulary", "DASHBOARD_history",
          "DASHBOARD_settings"},
         1040, 680},
        {"slate", {"SLATE_library", "SLATE_empty"}, 620, 440},
        {"signin", {"GALLERY"}, 0, 0},
        {"onboarding",
         {"ONBOARDING_welcome", "ONBOARDING_microphone", "ONBOARDING_mic_denied", "ONBOARDING_accessibility",
          "ONBOARDING_hotkey", "ONBOARDING_hotkey_signedout", "ONBOARDING_done"},
         520, 640},
        {"commandbar", {"COMMANDBAR_0", "COMMANDBAR_1", "COMMANDBAR_2"}, 440, 280},
        {"polishpreview", {"POLISHPREVIEW_0"}, 560, 360},
        {"", {"GALLERY"}, 620, 0},
    };
    return all;
}

// One "<key> <value>" line of xwininfo's answer about `id`, its value.
std::string windowFact(const std::string& info, const std::string& key) {
    // The key must include its colon and space: "Width: " in the line "Width: 620" gives "620". A
    // missing key gives an empty string, on which the callers' std::stoi throws and fails the
    // test.
    const auto at = info.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return info.substr(start, info.find('\n', start) - start);
}

// The mean of the picture in gray, from 0 for black to 1 for white, or -1 when convert printed
// nothing.
double meanBrightness(const fs::path& picture) {
    const std::string mean =
        test::runDesktopCommand("convert '" + picture.string() + "' -colorspace Gray -format '%[fx:mean]' info:");
    return mean.empty() ? -1 : std::stod(mean);
}

class GalleryDesktopTest : public ::testing::Test {
protected:
    // The child sees only these variables. Its home, configuration and data folders lie in the
    // temporary directory, so the user's own settings do not affect the pictures.
    std::map<std::string, std::string> environment(const std::string& scheme) const {
        std::map<std::string, std::string> values{
            {"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"XDG_DATA_HOME", (home.path() / "data").string()},
            {"SCRIVET_APPEARANCE", scheme},
        };
        // These lead to the running session. One that is not set is left out, not passed on as an
        // empty value.
        for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "PULSE_SERVER", "PATH"})
            if (const char* value = std::getenv(name)) values[name] = value;
        return values;
    }
    // Nothing here creates the folder named by the variable. If it does not exist, no picture is
    // written and the test stops at its check for the file.
    fs::path shots() const {
        if (const char* folder = std::getenv("SCRIVET_GALLERY_SHOTS")) return folder;
        return pictures.path();
    }

    TemporaryDirectory home, pictures;
};

TEST_F(GalleryDesktopTest, EveryModePrintsTheIdsOfItsMappedWindowsInLightAndDark) {
    SCRIVET_SKIP_WITHOUT_DISPLAY();
    // Every tool, not any of them: `command -v` prints the ones it finds.
    if (testsupport::runCommand("command -v xwininfo && command -v import && command -v convert").status != 0)
        GTEST_SKIP() << "x11-utils or imagemagick missing";
    const auto screenHeight = std::stoi(windowFact(test::runDesktopCommand("xwininfo -root"), "Height: "));
    std::map<std::string, double> brightness; // "<family> <key> <scheme>"
    for (const auto& family : families()) {
        // The appearance is handed over in the environment, so each one needs a new process.
        for (const std::string scheme : {"light", "dark"}) {
            const std::string name = family.word.empty() ? "hud" : family.word;
            SCOPED_TRACE(name + " " + scheme);
            std::vector<std::string> args{"--gallery"};
            if (!family.word.empty()) args.push_back(family.word);
            GalleryProcess gallery(args, environment(scheme), home.path() / ("stderr-" + name + "-" + scheme));
            std::vector<std::pair<std::string, std::string>> lines;
            // Asks for as many lines as there are keys instead of reading to the end of the
            // output, because the program must keep running while its windows are measured and
            // photographed.
            for (std::size_t i = 0; i < family.keys.size(); ++i) {
                const auto line = gallery.nextLine();
                ASSERT_TRUE(line.has_value()) << "line " << i << " never came";
                const auto cut = line->find("_WINDOW_ID=");
                ASSERT_NE(cut, std::string::npos) << *line;
                // The marker "_WINDOW_ID=" is 11 characters long, so "SLATE_empty_WINDOW_ID=42"
                // splits into "SLATE_empty" and "42".
                lines.emplace_back(line->substr(0, cut), line->substr(cut + 11));
                EXPECT_EQ(lines.back().first, family.keys[i]);
            }
            if (gallery.firstLine())
                std::cout << "gallery " << name << " " << scheme << ": first id line after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(*gallery.firstLine()).count()
                          << " ms\n";
            for (const auto& [key, id] : lines) {
                const std::string info = test::runDesktopCommand("xwininfo -id " + id);
                ASSERT_NE(info.find("Map State: IsViewable"), std::string::npos) << key << " " << id << "\n" << info;
                // A mode without a fixed height fills the screen up to 1680 pixels: 1080 on a
                // screen 1080 high, 1680 on one 2160 high.
                const int height = family.height > 0 ? family.height : std::min(1680, screenHeight);
                if (family.width > 0) {
                    EXPECT_EQ(std::stoi(windowFact(info, "Width: ")), family.width) << key;
                    EXPECT_EQ(std::stoi(windowFact(info, "Height: ")), height) << key;
                }
                // The window on top of the others, then its picture.
                test::runDesktopCommand("xdotool windowraise " + id + " && sleep 0.3");
                const fs::path picture = shots() / (name + "-" + key + "-" + scheme + ".png");
                test::runDesktopCommand("import -window " + id + " '" + picture.string() + "'");
                ASSERT_TRUE(fs::exists(picture)) << key;
                brightness[name + " " + key + " " + scheme] = meanBrightness(picture);
            }
        }
    }
    // The windows that follow the appearance are darker in the dark one.
    for (const auto& family : families()) {
        // This has to wait until both appearances have been photographed. Each window is compared
        // with itself, for example "slate SLATE_empty dark" with "slate SLATE_empty light". The
        // ASSERTs above end the test early, so no entry is missing here.
        if (family.word != "dashboard" && family.word != "slate" && family.word != "signin") continue;
        for (const auto& key : family.keys)
            EXPECT_LT(brightness[family.word + " " + key + " dark"], brightness[family.word + " " + key + " light"])
                << family.word << " " << key;
    }
}

} // namespace
} // namespace scrivet
