#pragma once
// What the page tests share: the pages' world (PageWorld.hpp), actions without an application (each
// answering its neutral value) and the real window over the real pages.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/DashboardViewWindow.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "PageWorld.hpp"
#include "ScrivetMac/Dashboard/Pages/SectionPages.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>

#include <memory>
#include <string>
#include <vector>

namespace scrivet {

// Whether the child of that name is shown within `host`.
inline bool showsChild(QWidget& host, const char* name) {
    auto* found = host.findChild<QWidget*>(QString::fromLatin1(name));
    return found && found->isVisibleTo(&host);
}

// The pages' world (PageWorld.hpp) with the real window over the real pages.
class PagesWorld : public testsupport::PageWorld {
public:
    std::unique_ptr<DashboardViewWindow> makeWindow(DashboardRouter& onRouter) {
        auto window = std::make_unique<DashboardViewWindow>(DashboardViewWindow::Inputs{
            .router = onRouter,
            .store = *store,
            .account = actions,
            .appearance = appearance,
            .pages = makeDashboardPages(inputs(onRouter), DashboardPageActions::of(actions)),
        });
        widget = window->widget();
        return window;
    }

    QWidget* view(DashboardSection section) const {
        return widget->findChild<QWidget*>(QStringLiteral("page.") + qText(toRaw(section)));
    }
    std::string detail(DashboardSection section) const { return text(view(section), "pageDetail"); }
    std::string hint() const { return text(view(DashboardSection::slate), "hint"); }
    void setSlateChord(KeyChord chord) {
        auto settings = store->settings.value();
        settings.slateChord = chord;
        store->settings.set(settings);
    }
    static void deleteLeftViews() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Shows `page` filling `host`, on the window background of the appearance's scheme.
    template <class View>
    View& showPage(DashboardPage& page, QWidget& host) const {
        auto colours = host.palette();
        colours.setColor(QPalette::Window, qColor(windowBackground(appearance.scheme)));
        host.setPalette(colours);
        host.setAutoFillBackground(true);
        auto* shown = page.show(&host);
        shown->resize(host.size());
        shown->show();
        host.show();
        return *static_cast<View*>(shown);
    }

    DashboardActions actions{std::weak_ptr<DashboardDelegate>(), mainQueue, *mainQueue};
    QWidget* widget = nullptr;
};

} // namespace scrivet
