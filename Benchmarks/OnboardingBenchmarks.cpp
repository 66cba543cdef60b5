// The onboarding window on a first launch: opened (model, hooks, window and welcome screen built,
// presented and drawn offscreen, replacing the one before), and the practice step with a take's text
// landing in its sandbox, over the tests' fakes.

#include "ScrivetMac/Onboarding/OnboardingFakes.hpp"
#include "ScrivetMac/Onboarding/OnboardingView.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>

namespace {

using scrivet::OnboardingStep;

struct Onboarding : scrivet::onboardingtest::OnboardingWorld {
    Onboarding() {
        scrivet::testsupport::offscreenApplication();
        build(nullptr, {}, [this](scrivet::OnboardingViewInputs inputs) {
            return scrivet::makeOnboardingWindow(std::move(inputs), appearance);
        });
    }
    static QWidget* view() {
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "onboarding" && widget->isVisible()) return widget;
        return nullptr;
    }
    scrivet::testsupport::FakeAppearance appearance;
};

void BM_OnboardingOpen(benchmark::State& state) {
    Onboarding world;
    for (auto _ : state) {
        world.windows->openOnboarding(OnboardingStep::welcome);
        auto image = scrivet::testsupport::renderWidget(*Onboarding::view(), 2);
        benchmark::DoNotOptimize(image.constBits());
        world.mainQueue.runUntilIdle(); // the window it replaced goes
    }
}
BENCHMARK(BM_OnboardingOpen)->Unit(benchmark::kMillisecond);

void BM_OnboardingPracticeTake(benchmark::State& state) {
    Onboarding world;
    world.windows->openOnboarding(OnboardingStep::hotkey);
    QCoreApplication::processEvents();
    int round = 0;
    for (auto _ : state) {
        world.practice.sink(round++ % 2 == 0 ? "Meet Zoë Brontë at 12 Rue de l'Église, Montréal."
                                             : "Call Søren Kierkegaard-Ørsted about the Ångström data.");
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_OnboardingPracticeTake)->Unit(benchmark::kMicrosecond);

} // namespace
