// The tray application's launch as the user meets it: from starting the `scrivet` process to its icon
// embedded in the tray (the application logs "event=tray_shown" then), and the memory it holds once it
// sits idle in the tray for two seconds (resident set, in MB). Each launch starts from an empty home
// folder, signed out (so the sign-in window opens too). Needs a desktop with a tray: run inside
// Scripts/desktop-session, which the benchmark starts trayer in; skipped without a display.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
        if (err_ >= 0) ::close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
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

} // namespace
