// The sign-in window on the launch path of a signed-out user: the form built and drawn once offscreen
// (the first open), and one keystroke in the code field (the filter, the write-back and the step's
// re-render) with a pasted code of blanks and dashes.

#include "ScrivetMac/Account/SignInView.hpp"

#include "ScrivetMac/Account/FakeSignInAuth.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"

#include <benchmark/benchmark.h>

#include <QtWidgets/QLineEdit>

namespace {

void BM_SignInFirstOpen(benchmark::State& state) {
    scrivet::testsupport::offscreenApplication();
    scrivet::test::FakeSignInAuth auth;
    scrivet::testsupport::FakeAppearance appearance;
    for (auto _ : state) {
        scrivet::SignInView view(auth, appearance);
        auto image = scrivet::testsupport::renderWidget(view, 2);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_SignInFirstOpen)->Unit(benchmark::kMillisecond);

void BM_SignInCodeKeystroke(benchmark::State& state) {
    scrivet::testsupport::offscreenApplication();
    scrivet::test::FakeSignInAuth auth;
    scrivet::testsupport::FakeAppearance appearance;
    scrivet::SignInView view(auth, appearance);
    auth.set({scrivet::AuthPhaseCodeSent{"zoë.brontë-ó@café-éditions.fr"}, std::string("Invalid or expired code.")});
    auto* code = view.findChild<QLineEdit*>("code");
    int round = 0;
    for (auto _ : state) {
        code->clear();
        code->insert(round++ % 2 == 0 ? QStringLiteral("48 21-97") : QStringLiteral("١٢ ٣٤-٥٦"));
        benchmark::DoNotOptimize(code->text().size());
    }
}
BENCHMARK(BM_SignInCodeKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace
