// What the single-instance hand-off adds to a launch, over the session bus (skipped without one: run
// inside Scripts/desktop-session): a first launch alone (connect, queue for the name, list the peers
// twice, no wait), and a second launch's hand-off of an activation or a URL to the copy that serves,
// which runs on a thread of its own with its own connection (the 0.8 s settle is not part of it).
#include "Platform/Linux/Instance/DBusInstanceBus.hpp"
#include "Platform/Linux/Instance/ExecutablePath.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetMac/Instance/SingleInstance.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace scrivet;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "instance-benchmarks";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

bool hasSessionBus(benchmark::State& state) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    state.SkipWithError("no session bus: run inside Scripts/desktop-session");
    return false;
}

std::string benchmarkName() { return "com.scrivet.bench.Instance.p" + std::to_string(::getpid()); }

void BM_LaunchAloneOnTheBus(benchmark::State& state) {
    application();
    if (!hasSessionBus(state)) return;
    const auto ownPath = ownExecutablePath().value_or("");
    for (auto _ : state) {
        auto bus = DBusInstanceBus::connect({}, benchmarkName());
        if (!bus) {
            state.SkipWithError("the name could not be asked for");
            return;
        }
        const auto outcome = runSingleInstanceHandOff(*bus, *SystemClock::shared(), ownPath, {});
        if (outcome != HandOffOutcome::continueLaunch) state.SkipWithError("a copy was already serving");
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_LaunchAloneOnTheBus)->Unit(benchmark::kMillisecond);

// The serving copy, on a thread whose event loop answers the calls.
class ServingCopy {
public:
    ServingCopy() {
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                bus_ = DBusInstanceBus::connect({.activate = [this] { ++received; },
                                                 .openURL = [this](const std::string&) { ++received; }},
                                                benchmarkName(), std::chrono::seconds(2), "serving");
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServingCopy() {
        QMetaObject::invokeMethod(&context_, [this] { bus_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    bool ready() const { return bus_ != nullptr; }
    std::atomic<long> received = 0;

private:
    QThread thread_;
    QObject context_;
    std::unique_ptr<DBusInstanceBus> bus_;
};

void BM_HandOffToTheRunningCopy(benchmark::State& state) {
    application();
    if (!hasSessionBus(state)) return;
    ServingCopy serving;
    auto launching = DBusInstanceBus::connect({}, benchmarkName(), std::chrono::seconds(2), "launching");
    if (!serving.ready() || !launching) {
        state.SkipWithError("the name could not be asked for");
        return;
    }
    InstanceRequest request;
    if (state.range(0) == 1) request.url = "scrivet://dictate?note=Réunion%20budget%20Zoë%20Ågren";
    for (auto _ : state) {
        benchmark::DoNotOptimize(launching->peers());
        if (!launching->handOff(request)) state.SkipWithError("no copy served");
    }
    launching.reset();
    // Each handler runs just after its answer was sent: let the last one finish.
    for (int i = 0; i < 1000 && serving.received != static_cast<long>(state.iterations()); ++i) QThread::msleep(1);
    if (serving.received != static_cast<long>(state.iterations())) state.SkipWithError("a hand-off was not received");
}
BENCHMARK(BM_HandOffToTheRunningCopy)->ArgName("url")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
