// The status menu's rebuild, which every settings change, sign-in and permission change runs: the model
// built from the state and a new QMenu made from it (the old one deleted), offscreen. And the tray mark's
// icon drawn at the tray's sizes, which launch and each colour scheme change run.

#include "ScrivetMac/Tray/StatusItem.hpp"
#include "ScrivetMac/Tray/TrayMark.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"

#include <QtGui/QIcon>
#include <QtWidgets/QMenu>

#include <benchmark/benchmark.h>

namespace {

scrivet::StatusMenuState signedInState() {
    scrivet::StatusMenuState state;
    state.phase = scrivet::AuthPhaseSignedIn{"zoë.łódź-müller@example-société.fr"};
    state.formattingMode = scrivet::FormattingMode::structured;
    state.toggleChord = {2, scrivet::KeyChord::command | scrivet::KeyChord::shift};
    state.slateChord = {1, scrivet::KeyChord::control | scrivet::KeyChord::option};
    state.accessibilityTrusted = false;
    return state;
}

// A German layout's characters, as the X11 layout lookup answers them.
std::optional<std::string> germanLayout(std::uint32_t code) {
    switch (code) {
    case 2: return "d";
    case 1: return "s";
    case 46: return "m";
    case 16: return "z";
    case 6: return "y";
    default: return std::nullopt;
    }
}

void BM_StatusMenuRebuild(benchmark::State& state) {
    scrivet::testsupport::offscreenApplication();
    scrivet::testsupport::FakeAppearance appearance;
    scrivet::StatusItem item(appearance, [](scrivet::StatusMenuAction, const std::string&) {});
    const auto menuState = signedInState();
    for (auto _ : state) {
        item.rebuildMenu(scrivet::buildStatusMenu(menuState, germanLayout));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        benchmark::DoNotOptimize(item.menu());
    }
}
BENCHMARK(BM_StatusMenuRebuild)->Unit(benchmark::kMicrosecond);

void BM_StatusMenuModel(benchmark::State& state) {
    const auto menuState = signedInState();
    for (auto _ : state) benchmark::DoNotOptimize(scrivet::buildStatusMenu(menuState, germanLayout));
}
BENCHMARK(BM_StatusMenuModel)->Unit(benchmark::kMicrosecond);

void BM_TrayMarkIcon(benchmark::State& state) {
    scrivet::testsupport::offscreenApplication();
    for (auto _ : state) {
        QIcon icon = scrivet::trayMarkIcon(scrivet::ColorScheme::dark);
        benchmark::DoNotOptimize(icon.cacheKey());
    }
}
BENCHMARK(BM_TrayMarkIcon)->Unit(benchmark::kMicrosecond);

} // namespace
