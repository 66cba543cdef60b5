/*
 * Ties the frame timer to visibility: showing restarts the elapsed time, then the frames; hiding
 * stops them.
 */
#include "ScrivetMac/DesignSystem/AnimatedWidget.hpp"

#include "ScrivetCore/Support/Clock.hpp"

namespace scrivet {

// now() reads clock_, so clock_ must stay declared before appeared_.
AnimatedWidget::AnimatedWidget(Clock& clock, WorkQueue& mainQueue, QWidget* parent)
    : QWidget(parent), clock_(clock), appeared_(now()), frames_(clock, mainQueue, [this] { update(); }) {
    setAttribute(Qt::WA_TranslucentBackground);
}

double AnimatedWidget::now() const { return double(clock_.uptimeNanos()) / 1e9; }

void AnimatedWidget::showEvent(QShowEvent*) {
    restartAnimations();
    frames_.start();
}

void AnimatedWidget::hideEvent(QHideEvent*) { frames_.stop(); }

} // namespace scrivet
