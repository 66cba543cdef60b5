// The tray application as the user meets it. Its launch: from starting the `scrivet` process to its icon
// embedded in the tray (the application logs "event=tray_shown" then), and the memory it holds once it
// sits idle in the tray for two seconds (resident set, in MB). Each launch starts from an empty home
// folder, signed out (so the sign-in window opens too). Needs a desktop with a tray: run inside
// Scripts/desktop-session, which the benchmark starts trayer in; skipped without a display.
#include "ScrivetCore/Account/SessionStore.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A process started with its standard error on a pipe; killed and reaped at the end of the scope.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        std::vector<std::string> environment(extraEnvironment);
        for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
        std::vector<char*> envp, args;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvCopy(argv);
        for (auto& arg : argvCopy) args.push_back(arg.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        err_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable()) drain_.join();
        if (err_ >= 0) ::close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Reads and drops the rest of standard error from a thread, so a talkative child never blocks on a
    // full pipe.
    void drain() {
        drain_ = std::thread([fd = err_] {
            char chunk[4096];
            while (::read(fd, chunk, sizeof chunk) > 0) {
            }
        });
    }
    // Reads standard error until a line holds `text`; false at the deadline or the end of the output.
    bool waitForLine(const std::string& text, Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                const std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                if (line.find(text) != std::string::npos) return true;
                continue;
            }
            pollfd fd{err_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (::poll(&fd, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return false;
            char chunk[4096];
            const ssize_t got = ::read(err_, chunk, sizeof chunk);
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        return false;
    }

private:
    pid_t pid_ = 0;
    int err_ = -1;
    std::string buffer_;
    std::thread drain_;
};

double residentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

void BM_TrayShownAfterLaunch(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display: run inside Scripts/desktop-session");
        return;
    }
    Child tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"}, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto root = std::filesystem::temp_directory_path() / ("scrivet-launch-bench-" + std::to_string(::getpid()));
    double rss = 0;
    int launches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto home = root / std::to_string(launches);
        std::filesystem::create_directories(home);
        state.ResumeTiming();
        const auto start = Clock::now();
        Child app({SCRIVET_PROGRAM}, {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                      "XDG_CONFIG_HOME=" + (home / "config").string()});
        if (!app.waitForLine("event=tray_shown", start + std::chrono::seconds(10))) {
            state.SkipWithError("the tray icon never showed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        rss += residentMegabytes(app.pid());
        ++launches;
        state.ResumeTiming();
    }
    if (launches > 0) state.counters["idle_rss_MB"] = rss / launches;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_TrayShownAfterLaunch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Writes `pcm` (16 kHz 16-bit mono) into the session's pipe source at real time, from a thread, over
// and over, so that every take hears speech.
class SpeechFeed {
public:
    explicit SpeechFeed(std::string pcm) : thread_([this, pcm = std::move(pcm)] { run(pcm); }) {}
    ~SpeechFeed() {
        stop_ = true;
        thread_.join();
    }

private:
    void run(const std::string& pcm) {
        // Without a block: while nobody records, the sound server may leave the pipe full.
        const int fifo = ::open(std::getenv("SCRIVET_MIC_FIFO"), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo < 0) return;
        const std::size_t chunk = 640; // 20 ms
        for (std::size_t at = 0; !stop_; at = (at + chunk) % (pcm.size() - pcm.size() % chunk)) {
            (void)!::write(fifo, pcm.data() + at, chunk);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fifo);
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string speechPCM(const std::filesystem::path& folder) {
    const auto wav = folder / "speech.wav";
    const std::string command = "espeak-ng -w " + (folder / "raw.wav").string() +
                                " 'Meet Zoë at the café on Rue de Rivoli at noon.' && sox " +
                                (folder / "raw.wav").string() + " -r 16000 -c 1 -b 16 " + wav.string();
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return bytes.size() > 44 ? bytes.substr(44) : std::string();
}

std::int64_t monotonicNanos() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000LL + at.tv_nsec;
}

// From the stop shortcut to the text in the focused field, on the stand-in backend (whose recognition
// and clean-up answer at once): what the application itself adds between the user's stop and the
// paste — the capture's end, the upload and the answers over loopback, the history row and the paste.
// The test window stamps each change of its field with the monotonic clock this process reads too.
void BM_StopToPasted(benchmark::State& state) {
    if (!std::getenv("DISPLAY") || !std::getenv("SCRIVET_MIC_FIFO")) {
        state.SkipWithError("no desktop session: run inside Scripts/desktop-session");
        return;
    }
    const auto root = std::filesystem::temp_directory_path() / ("scrivet-paste-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "data" / "Velmora");
    const std::string pcm = speechPCM(root);
    if (pcm.empty()) {
        state.SkipWithError("espeak-ng and sox are needed");
        return;
    }
    // A signed-in account on the stand-in.
    scrivet::test::TestBackend backend;
    scrivet::test::HostedStandIn standIn(backend, [](const std::string&, const std::string&) {});
    const scrivet::SupabaseConfig config{standIn.baseURL(), "anon-bench"};
    scrivet::SystemClock clock;
    scrivet::SupabaseAuth auth(config, scrivet::makeCurlHttpClient(), clock);
    auth.requestCode("zoe@example.com");
    const auto session = auth.verifyCode("zoe@example.com", standIn.pendingCode("zoe@example.com").value_or(""));
    scrivet::FileSessionStore(root / "data" / "Velmora" / "session.json").save(session);

    std::system("pactl set-default-source scrivet_fifo");
    SpeechFeed feed(pcm);
    Child tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"}, {});
    Child app({SCRIVET_PROGRAM}, {"HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "data").string(),
                                  "XDG_CONFIG_HOME=" + (root / "config").string(), "SUPABASE_URL=" + config.url,
                                  "SUPABASE_ANON_KEY=anon-bench"});
    if (!app.waitForLine("event=tray_shown", Clock::now() + std::chrono::seconds(10))) {
        state.SkipWithError("the application never showed its icon");
        return;
    }
    app.drain();
    // The field to dictate into; its stamps come on its standard output.
    int toWindow[2], fromWindow[2];
    if (::pipe2(toWindow, O_CLOEXEC) != 0 || ::pipe2(fromWindow, O_CLOEXEC) != 0) return;
    const pid_t window = ::fork();
    if (window == 0) {
        ::dup2(toWindow[0], STDIN_FILENO);
        ::dup2(fromWindow[1], STDOUT_FILENO);
        ::execl(SCRIVET_TEST_WINDOW, SCRIVET_TEST_WINDOW, "--window", "--focus", "line", "--echo", nullptr);
        ::_exit(127);
    }
    ::close(toWindow[0]);
    ::close(fromWindow[1]);
    FILE* stamps = ::fdopen(fromWindow[0], "r");
    std::setvbuf(stamps, nullptr, _IONBF, 0); // no line waits in a buffer the poll below cannot see
    char line[4096];
    // The window's next line, within 10 s.
    const auto next = [&] {
        pollfd fd{fromWindow[0], POLLIN, 0};
        return ::poll(&fd, 1, 10'000) > 0 && std::fgets(line, sizeof line, stamps) != nullptr;
    };
    if (!next() || std::strncmp(line, "ready", 5) != 0) {
        state.SkipWithError("the test window never became ready");
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (auto _ : state) {
            std::system("xdotool key ctrl+shift+d"); // start
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const std::int64_t stop = monotonicNanos();
            std::system("xdotool key ctrl+shift+d"); // stop
            if (!next() || std::strncmp(line, "changed ", 8) != 0) {
                state.SkipWithError("the text never landed");
                break;
            }
            state.SetIterationTime(static_cast<double>(std::strtoll(line + 8, nullptr, 10) - stop) / 1e9);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the paste check and the overlay end
        }
    }
    ::close(toWindow[1]);
    ::fclose(stamps);
    ::waitpid(window, nullptr, 0);
    std::system("pactl set-default-source scrivet_mic");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_StopToPasted)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

} // namespace
