// The onboarding window on a first launch: opened (model, hooks, placeholder window built, presented and
// drawn offscreen, replacing the one before), and one page turned with the practice take's text
// arriving, over the tests' fakes.

#include "ScrivetMac/Onboarding/OnboardingFakes.hpp"
#include "ScrivetMac/Onboarding/OnboardingPlaceholderWindow.hpp"

#include "Support/OffscreenRendering.hpp"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QPushButton>

namespace {

using scrivet::OnboardingStep;

struct PlaceholderOnboarding : scrivet::onboardingtest::OnboardingWorld {
    PlaceholderOnboarding() {
        scrivet::testsupport::offscreenApplication();
        build(nullptr, {}, [this](scrivet::OnboardingViewInputs inputs) {
            auto made = std::make_unique<scrivet::OnboardingPlaceholderWindow>(std::move(inputs));
            widget = made->widget();
            return made;
        });
    }
    QWidget* widget = nullptr;
};

void BM_OnboardingOpen(benchmark::State& state) {
    PlaceholderOnboarding world;
    for (auto _ : state) {
        world.windows->openOnboarding(OnboardingStep::welcome);
        auto image = scrivet::testsupport::renderWidget(*world.widget, 2);
        benchmark::DoNotOptimize(image.constBits());
        world.mainQueue.runUntilIdle(); // the window it replaced goes
    }
}
BENCHMARK(BM_OnboardingOpen)->Unit(benchmark::kMillisecond);

void BM_OnboardingPracticePage(benchmark::State& state) {
    PlaceholderOnboarding world;
    world.windows->openOnboarding(OnboardingStep::accessibility);
    auto* back = world.widget->findChild<QPushButton*>("back");
    auto* next = world.widget->findChild<QPushButton*>("continue");
    int round = 0;
    for (auto _ : state) {
        next->click(); // the practice page: the sink installed again
        world.practice.sink(round++ % 2 == 0 ? "Meet Zoë Brontë at 12 Rue de l'Église, Montréal."
                                             : "Call Søren Kierkegaard-Ørsted about the Ångström data.");
        QCoreApplication::processEvents();
        back->click();
    }
}
BENCHMARK(BM_OnboardingPracticePage)->Unit(benchmark::kMicrosecond);

} // namespace
