/*
 * Tests on a live X display that the probe's answer follows the ownership of the compositing
 * manager's selection. One client takes and gives up that selection over its own connection while
 * the probe asks over the application's, so a change has to pass through the server before the
 * probe can see it. A null or failed connection has to give no answer at all, which is different
 * from the answer false.
 */
#include "Platform/Linux/X11/X11Compositor.hpp"

#include "Support/DesktopSession.hpp"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace scrivet::x11_tests {
namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// Another client takes and gives up the selection a compositing manager holds while it runs.
class SelectionHolder {
public:
    explicit SelectionHolder(int screen) : connection_(xcb_connect(nullptr, nullptr)) {
        const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
        auto* atom = xcb_intern_atom_reply(connection_.get(),
                                           xcb_intern_atom(connection_.get(), 0, std::uint16_t(name.size()), name.c_str()), nullptr);
        selection_ = atom->atom;
        std::free(atom);
        auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
        // xcb reaches a screen only by stepping through the roots: screen 0 takes no step, screen
        // 2 takes two.
        for (int i = 0; i < screen; ++i) xcb_screen_next(&roots);
        window_ = xcb_generate_id(connection_.get());
        // A selection needs a window as its owner; this one is input-only and never mapped, so
        // nothing shows on the screen.
        xcb_create_window(connection_.get(), XCB_COPY_FROM_PARENT, window_, roots.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }

    // Returns once the server has the new owner, so another client's next request sees it.
    void own(bool owns) {
        xcb_set_selection_owner(connection_.get(), owns ? window_ : XCB_NONE, selection_, XCB_CURRENT_TIME);
        // The reply itself is thrown away: the server handles one client's requests in order, so
        // an answer means the change before it is done.
        std::free(xcb_get_selection_owner_reply(connection_.get(), xcb_get_selection_owner(connection_.get(), selection_), nullptr));
    }

private:
    // Closing the connection also destroys the window and frees the selection, so a test that ends
    // early leaves no owner behind.
    Connection connection_;
    xcb_atom_t selection_ = XCB_NONE;
    xcb_window_t window_ = XCB_NONE;
};

TEST(X11CompositorProbe, SeesTheCompositingManagersSelectionTakenAndGivenUp) {
    SCRIVET_SKIP_WITHOUT_DISPLAY();
    int screen = -1;
    const Connection application(xcb_connect(nullptr, &screen));
    ASSERT_EQ(xcb_connection_has_error(application.get()), 0);
    EXPECT_EQ(x11DefaultScreen(), screen);
    X11CompositorProbe probe(application.get(), screen);
    ASSERT_EQ(probe.compositorRunning(), false) << "a compositing manager already runs in this session";

    SelectionHolder compositor(screen);
    compositor.own(true);
    EXPECT_EQ(probe.compositorRunning(), true);
    compositor.own(false);
    EXPECT_EQ(probe.compositorRunning(), false);
}

TEST(X11CompositorProbe, ABrokenConnectionHasNoAnswer) {
    X11CompositorProbe none(nullptr, 0);
    EXPECT_EQ(none.compositorRunning(), std::nullopt);
    // A display that does not exist: xcb hands back a connection in the error state.
    const Connection broken(xcb_connect(":4711", nullptr));
    X11CompositorProbe probe(broken.get(), 0);
    EXPECT_EQ(probe.compositorRunning(), std::nullopt);
}

} // namespace
} // namespace scrivet::x11_tests
