#include "Platform/Linux/Accessibility/AtspiAccessibility.hpp"

#include "Platform/Linux/Accessibility/AccessibilityBus.hpp"
#include "Platform/Linux/Accessibility/AtspiFieldRead.hpp"
#include "Platform/Linux/Accessibility/AtspiRoles.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace scrivet {

namespace {

// The longest one D-Bus call of the AT-SPI thread waits for a hung application.
constexpr int dbusTimeoutMs = 1000;
// The most elements one search for the focus visits.
constexpr std::size_t walkBudget = 2000;
constexpr const char* focusEvent = "object:state-changed:focused";
// How often a caller looks whether its call has finished.
constexpr Duration pollInterval = std::chrono::microseconds(250);
// The longest the probe of the accessibility bus waits for its answers, on the AT-SPI thread.
constexpr Duration probeBound = std::chrono::seconds(5);
// How often the bus is probed again while it is not usable.
constexpr Duration probeInterval = std::chrono::seconds(30);
// How long the end waits for the AT-SPI thread; a thread that libatspi holds longer is left behind.
constexpr Duration shutdownBound = std::chrono::seconds(2);

const Log& accessibilityLog() {
    static const Log log("com.scrivet.mac", "accessibility");
    return log;
}

// Frees the error of a call; true when there was one.
bool failed(GError*& error) {
    if (!error) return false;
    g_error_free(error);
    error = nullptr;
    return true;
}

struct Unref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using Owned = std::unique_ptr<AtspiAccessible, Unref>;

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    std::unique_ptr<AtspiStateSet, Unref> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

std::optional<AtspiRole> roleOf(AtspiAccessible* object) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(object, &error);
    if (failed(error)) return std::nullopt;
    return role;
}

Owned child(AtspiAccessible* object, int index) {
    GError* error = nullptr;
    Owned found(atspi_accessible_get_child_at_index(object, index, &error));
    if (failed(error)) return nullptr;
    return found;
}

int childCount(AtspiAccessible* object) {
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(object, &error);
    return failed(error) ? 0 : count;
}

// The first element below `root` (itself included) that has the focus, visiting at most the budget.
Owned findFocused(AtspiAccessible* root) {
    std::deque<Owned> queue;
    queue.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(root)));
    std::size_t visited = 0;
    while (!queue.empty() && visited++ < walkBudget) {
        Owned current = std::move(queue.front());
        queue.pop_front();
        if (hasState(current.get(), ATSPI_STATE_FOCUSED)) return current;
        // The children of a list or table that manages its descendants are made up on demand.
        if (hasState(current.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
        const int count = childCount(current.get());
        for (int i = 0; i < count; ++i)
            if (Owned next = child(current.get(), i)) queue.push_back(std::move(next));
    }
    return nullptr;
}

// The application's top-level window that is active.
Owned activeWindow(AtspiAccessible* application) {
    const int count = childCount(application);
    for (int i = 0; i < count; ++i) {
        Owned window = child(application, i);
        if (window && hasState(window.get(), ATSPI_STATE_ACTIVE)) return window;
    }
    return nullptr;
}

std::optional<std::string> takeString(gchar* text) {
    if (!text) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
}

} // namespace

// An element of the tree: a reference to libatspi's object, released on the AT-SPI thread, and its
// address (the application's bus name and the object path) for comparison from any thread.
class AtspiElement final : public AccessibilityElement {
public:
    AtspiElement(std::shared_ptr<AtspiAccessibility::Impl> owner, Owned object);
    ~AtspiElement() override;
    bool isSameElement(const AccessibilityElement& other) const override {
        const auto* element = dynamic_cast<const AtspiElement*>(&other);
        return element && element->busName_ == busName_ && element->path_ == path_;
    }
    AtspiAccessible* object() const { return object_; }
    const std::string& busName() const { return busName_; }
    const std::string& path() const { return path_; }

private:
    std::shared_ptr<AtspiAccessibility::Impl> owner_;
    AtspiAccessible* object_;
    std::string busName_;
    std::string path_;
};

// The AT-SPI thread, its loop, the tracked focus and the calls handed to it.
struct AtspiAccessibility::Impl : std::enable_shared_from_this<AtspiAccessibility::Impl> {
    // One call handed to the thread: run unless the caller stopped waiting before it began.
    struct Call {
        std::mutex mutex;
        bool abandoned = false;
        bool finished = false;
        std::function<void()> work;
    };

    // The thread as a work queue, for the clock's timers.
    struct Queue final : WorkQueue {
        Impl& impl;
        explicit Queue(Impl& impl) : impl(impl) {}
        void post(std::function<void()> work) override { impl.post(std::move(work)); }
        bool isCurrent() const override { return std::this_thread::get_id() == impl.threadID.load(); }
    };

    Impl(Clock& clock, AccessibilityBusEnvironment environment) : clock(clock), environment(std::move(environment)) {}

    Clock& clock;
    const AccessibilityBusEnvironment environment;
    std::thread thread;
    std::atomic<std::thread::id> threadID; // the thread's, set as it starts
    GMainContext* context = nullptr; // created before the thread starts; lives for the process
    GMainLoop* loop = nullptr;
    std::atomic<bool> available{false};
    std::atomic<std::uint64_t> busySince{0}; // uptime when the running call began; 0 when idle
    std::atomic<bool> started{false};
    std::stop_source stopping; // the end has begun: a probe under way gives up
    std::mutex stateMutex;
    std::condition_variable ended; // notified when the thread has finished
    bool running = true;           // the loop still takes work; guarded by stateMutex
    bool finished = false;         // the thread has returned from run(); guarded by stateMutex
    Queue queue{*this};
    // Touched only on the AT-SPI thread.
    AtspiEventListener* listener = nullptr;
    Owned trackedFocus;
    // The tracked focus's role once read: forgotten at every focus event, read again at the next paste.
    std::optional<AtspiRole> trackedRole;
    bool initialized = false; // atspi_init succeeded
    std::string address;      // the accessibility bus's, once libatspi is on it
    std::string lastFailure; // what made the bus unusable at the last attempt; empty once usable
    std::unique_ptr<Clock::Timer> reprobe;

    void run();
    // Probes the bus, starts libatspi on it and checks that the desktop answers; true once usable.
    bool connect();
    // Logs `line` when the attempt failed otherwise than the last one (one line per change, not per probe).
    void noteFailure(const std::string& kind, const std::string& line) {
        if (kind != lastFailure) accessibilityLog().notice(line);
        lastFailure = kind;
    }
    // Stops taking work and runs what was queued before.
    void finishLoop();
    // Waits up to `bound` of the clock for the thread to finish, in short real-time slices (virtual
    // time does not pass while a test ends); true when it has.
    bool waitForEnd(Duration bound);
    static void onFocusEvent(AtspiEvent* event, void* self);

    // Queues `work` on the thread; false when the thread has stopped.
    bool post(std::function<void()> work) {
        std::lock_guard lock(stateMutex);
        if (!running) return false;
        auto* held = new std::function<void()>(std::move(work));
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return true;
    }

    // Runs `work` on the thread and waits up to `timeout` for it; absent when the bus is not there,
    // the thread is held longer than that by an earlier call (a hung application), or time runs out.
    // `meanwhile`, when given, runs here once: while the work runs, or alone when none was handed over.
    template <class T>
    std::optional<T> call(Duration timeout, std::function<std::optional<T>()> work,
                          const std::function<void()>& meanwhile = {}) {
        const auto alone = [&]() -> std::optional<T> {
            if (meanwhile) meanwhile();
            return std::nullopt;
        };
        if (!available) return alone();
        const std::uint64_t busy = busySince.load();
        if (busy != 0 && clock.uptimeNanos() - busy > static_cast<std::uint64_t>(timeout.count())) return alone();
        auto pending = std::make_shared<Call>();
        auto result = std::make_shared<std::optional<T>>();
        pending->work = [result, work = std::move(work)] { *result = work(); };
        const bool posted = post([this, pending] { runCall(*pending); });
        if (!posted) return alone();
        if (meanwhile) meanwhile();
        waitFor(timeout, [&] {
            std::lock_guard lock(pending->mutex);
            return pending->finished;
        });
        std::lock_guard lock(pending->mutex);
        if (!pending->finished) {
            pending->abandoned = true;
            return std::nullopt;
        }
        return std::move(*result);
    }

    void runCall(Call& pending) {
        {
            std::lock_guard lock(pending.mutex);
            if (pending.abandoned) return;
        }
        busySince = std::max<std::uint64_t>(clock.uptimeNanos(), 1);
        try {
            pending.work();
        } catch (...) {
            accessibilityLog().error("an accessibility call failed: " + Log::describe(std::current_exception()));
        }
        busySince = 0;
        std::lock_guard lock(pending.mutex);
        pending.finished = true;
    }

    // Waits on the clock until `done` holds or `timeout` has passed, looking every 250 µs. The
    // AT-SPI thread never wakes a waiter itself: a waiter is in no list of that thread's.
    bool waitFor(Duration timeout, const std::function<bool()>& isDone) {
        const std::uint64_t start = clock.uptimeNanos();
        while (!isDone()) {
            const auto waited = static_cast<std::int64_t>(clock.uptimeNanos() - start);
            if (waited >= timeout.count()) return false;
            clock.sleep(std::min<Duration>(pollInterval, Duration(timeout.count() - waited)));
        }
        return true;
    }

    // Releases an object on the thread (libatspi's caches are not thread-safe), or here once the
    // thread has ended.
    void release(AtspiAccessible* object) {
        {
            std::lock_guard lock(stateMutex);
            if (running) {
                g_main_context_invoke_full(
                    context, G_PRIORITY_DEFAULT,
                    [](gpointer data) -> gboolean {
                        g_object_unref(data);
                        return G_SOURCE_REMOVE;
                    },
                    object, nullptr);
                return;
            }
        }
        g_object_unref(object);
    }

    AccessibilityElementRef wrap(Owned object) {
        if (!object) return nullptr;
        return std::make_shared<AtspiElement>(shared_from_this(), std::move(object));
    }

    // The application of process `pid` among the desktop's children; on the thread.
    Owned application(std::int32_t pid) {
        Owned desktop(atspi_get_desktop(0));
        if (!desktop) return nullptr;
        const int count = childCount(desktop.get());
        for (int i = 0; i < count; ++i) {
            Owned app = child(desktop.get(), i);
            if (!app) continue;
            GError* error = nullptr;
            const guint appPid = atspi_accessible_get_process_id(app.get(), &error);
            if (!failed(error) && static_cast<std::int32_t>(appPid) == pid) return app;
        }
        return nullptr;
    }

    // The focused element: the tracked focus while it still has it, else the one the active window's
    // search finds; absent when no window is active. On the thread.
    std::optional<FocusedElementResult> focus();
    // The tracked focus with its role, value and selected range, read in one exchange; absent when
    // nothing is tracked or the element no longer has the focus. On the thread.
    std::optional<FocusedField> trackedField();

    // The tracked focus while it still has the focus; on the thread.
    Owned trackedStillFocused() {
        if (!trackedFocus || !hasState(trackedFocus.get(), ATSPI_STATE_FOCUSED)) return nullptr;
        return Owned(static_cast<AtspiAccessible*>(g_object_ref(trackedFocus.get())));
    }
};

AtspiElement::AtspiElement(std::shared_ptr<AtspiAccessibility::Impl> owner, Owned object)
    : owner_(std::move(owner)), object_(object.release()) {
    const AtspiObject* address = ATSPI_OBJECT(object_);
    if (address->app && address->app->bus_name) busName_ = address->app->bus_name;
    if (address->path) path_ = address->path;
}

AtspiElement::~AtspiElement() { owner_->release(object_); }

namespace {
AtspiAccessible* objectOf(const AccessibilityElement& element) {
    const auto* atspi = dynamic_cast<const AtspiElement*>(&element);
    return atspi ? atspi->object() : nullptr;
}
} // namespace

namespace {

// A string attribute of `object`; on the AT-SPI thread.
std::optional<std::string> readAttribute(AtspiAccessible* object, AccessibilityAttribute attribute) {
    GError* error = nullptr;
    switch (attribute) {
    case AccessibilityAttribute::role: {
        const auto role = roleOf(object);
        if (!role) return std::nullopt;
        const auto name = takeString(atspi_role_get_name(*role));
        return axRoleForAtspiRole(name.value_or(""), hasState(object, ATSPI_STATE_MULTI_LINE));
    }
    case AccessibilityAttribute::subrole:
        return std::nullopt; // AT-SPI has no subroles
    case AccessibilityAttribute::identifier: {
        auto identifier = takeString(atspi_accessible_get_accessible_id(object, &error));
        if (failed(error)) return std::nullopt;
        return identifier;
    }
    case AccessibilityAttribute::title: {
        auto name = takeString(atspi_accessible_get_name(object, &error));
        if (failed(error)) return std::nullopt;
        return name;
    }
    case AccessibilityAttribute::value: {
        std::unique_ptr<AtspiText, Unref> text(atspi_accessible_get_text_iface(object));
        if (!text) return std::nullopt;
        auto value = takeString(atspi_text_get_text(text.get(), 0, -1, &error));
        if (failed(error)) return std::nullopt;
        return value;
    }
    case AccessibilityAttribute::selectedText: {
        std::unique_ptr<AtspiText, Unref> text(atspi_accessible_get_text_iface(object));
        if (!text) return std::nullopt;
        const int selections = atspi_text_get_n_selections(text.get(), &error);
        if (failed(error)) return std::nullopt;
        if (selections <= 0) return std::string();
        AtspiRange* range = atspi_text_get_selection(text.get(), 0, &error);
        if (failed(error) || !range) return std::nullopt;
        const int start = range->start_offset;
        const int end = range->end_offset;
        g_free(range);
        auto selected = takeString(atspi_text_get_text(text.get(), start, end, &error));
        if (failed(error)) return std::nullopt;
        return selected;
    }
    }
    return std::nullopt;
}

// The first selection of `object`'s text, else its caret; on the AT-SPI thread.
std::optional<AccessibilityTextRange> readSelectedRange(AtspiAccessible* object) {
    std::unique_ptr<AtspiText, Unref> text(atspi_accessible_get_text_iface(object));
    if (!text) return std::nullopt;
    GError* error = nullptr;
    const int selections = atspi_text_get_n_selections(text.get(), &error);
    if (failed(error)) return std::nullopt;
    if (selections > 0) {
        AtspiRange* range = atspi_text_get_selection(text.get(), 0, &error);
        if (failed(error) || !range) return std::nullopt;
        const AccessibilityTextRange selected{range->start_offset, range->end_offset - range->start_offset};
        g_free(range);
        return selected;
    }
    const int caret = atspi_text_get_caret_offset(text.get(), &error);
    if (failed(error) || caret < 0) return std::nullopt;
    return AccessibilityTextRange{caret, 0};
}

} // namespace

void AtspiAccessibility::Impl::onFocusEvent(AtspiEvent* event, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (event->source) {
        if (event->detail1) {
            impl->trackedFocus.reset(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
            impl->trackedRole.reset();
        } else if (impl->trackedFocus.get() == event->source) {
            impl->trackedFocus.reset();
            impl->trackedRole.reset();
        }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void AtspiAccessibility::Impl::run() {
    threadID = std::this_thread::get_id();
    g_main_context_push_thread_default(context);
    atspi_set_timeout(dbusTimeoutMs, 2 * dbusTimeoutMs);
    // Until a probe finds the bus answering, reads stay absent (the verifier abstains) and the bus is
    // probed again on the clock (counted from before the first probe).
    reprobe = clock.schedule(probeInterval, probeInterval, queue, [this] {
        if (!available && connect()) reprobe->cancel();
    });
    if (connect()) reprobe->cancel();
    started = true;
    g_main_loop_run(loop);

    if (reprobe) reprobe->cancel();
    reprobe.reset();
    if (listener) {
        atspi_event_listener_deregister(listener, focusEvent, nullptr);
        g_object_unref(listener);
    }
    trackedFocus.reset();
    finishLoop();
}

bool AtspiAccessibility::Impl::connect() {
    if (!initialized) {
        AccessibilityBusProbe probe;
        try {
            probe = probeAccessibilityBus(environment, clock, probeBound, stopping.get_token());
        } catch (const CancellationError&) {
            return false;
        }
        if (probe.state != AccessibilityBusState::reachable) {
            noteFailure(std::string(toRaw(probe.state)), "accessibility bus not usable; accessibility reads are absent " +
                                                             Log::kv("state", toRaw(probe.state)) + " " +
                                                             Log::kv("address", probe.address) + " " +
                                                             Log::kv("detail", probe.detail) + " " +
                                                             Log::kv("reprobe_s", probeInterval / std::chrono::seconds(1)));
            return false;
        }
        address = probe.address;
        // libatspi then connects where the probe did, without looking for the bus again.
        if (environment.accessibilityBusAddress.empty()) handAccessibilityBusAddress(probe.address);
        // libatspi keeps a failed start as started, and reaching it without a bus aborts the process:
        // a failure is undone with atspi_exit, so that a later probe may start it again.
        const int status = atspi_init();
        if (status != 0 && status != 1) {
            atspi_exit();
            noteFailure("libatspi", "libatspi did not start on the accessibility bus " + Log::kv("status", status) + " " +
                                        Log::kv("address", probe.address));
            return false;
        }
        // After atspi_init: it attaches its bus connection to the default context, which is the GUI
        // thread's (Qt's loop); this moves every source of libatspi to our own.
        atspi_set_main_context(context);
        initialized = true;
    }
    Owned desktop(atspi_get_desktop(0));
    GError* error = nullptr;
    if (desktop) atspi_accessible_get_child_count(desktop.get(), &error);
    if (!desktop || failed(error)) {
        noteFailure("registry", "the accessibility registry does not answer; accessibility reads are absent");
        return false;
    }
    listener = atspi_event_listener_new(&Impl::onFocusEvent, this, nullptr);
    if (!atspi_event_listener_register(listener, focusEvent, &error)) {
        failed(error);
        accessibilityLog().error("the focus tracker could not subscribe; the focus is searched for instead");
    }
    accessibilityLog().notice("accessibility bus usable " + Log::kv("address", address) + " " +
                              Log::kv("after_failure", lastFailure.empty() ? "none" : lastFailure));
    lastFailure.clear();
    available = true;
    return true;
}

bool AtspiAccessibility::Impl::waitForEnd(Duration bound) {
    const std::uint64_t start = clock.uptimeNanos();
    std::unique_lock lock(stateMutex);
    while (!finished) {
        if (clock.uptimeNanos() - start >= static_cast<std::uint64_t>(bound.count())) return false;
        ended.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

void AtspiAccessibility::Impl::finishLoop() {
    {
        std::lock_guard lock(stateMutex);
        running = false;
    }
    // What was queued before the loop stopped: releases, and calls nobody waits for any more.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
}

AtspiAccessibility::AtspiAccessibility(Clock& clock, Duration startup, AccessibilityBusEnvironment environment)
    : impl_(std::make_shared<Impl>(clock, std::move(environment))) {
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    // The thread keeps the state alive: a thread that libatspi holds at the end is left behind with it.
    impl_->thread = std::thread([impl = impl_] {
        impl->run();
        std::lock_guard lock(impl->stateMutex);
        impl->finished = true;
        impl->ended.notify_all();
    });
    impl_->waitFor(startup, [impl = impl_.get()] { return impl->started.load(); });
}

AtspiAccessibility::~AtspiAccessibility() {
    impl_->stopping.request_stop();
    impl_->post([impl = impl_.get()] { g_main_loop_quit(impl->loop); });
    if (!impl_->waitForEnd(shutdownBound)) {
        // libatspi waits without a bound for a bus that went silent after the probe: the process
        // ends without that thread rather than waiting for ever.
        accessibilityLog().error("the accessibility thread did not end; it is left behind");
        impl_->thread.detach();
        return;
    }
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
}

bool AtspiAccessibility::isAvailable() const { return impl_->available; }

std::optional<FocusedElementResult> AtspiAccessibility::Impl::focus() {
    if (Owned focus = trackedStillFocused()) return FocusedElementResult{wrap(std::move(focus)), std::nullopt};
    // No focus event seen yet (it came before we listened): search the active window.
    Owned desktop(atspi_get_desktop(0));
    const int count = desktop ? childCount(desktop.get()) : 0;
    for (int i = 0; i < count; ++i) {
        Owned app = child(desktop.get(), i);
        Owned window = app ? activeWindow(app.get()) : nullptr;
        if (!window) continue;
        if (Owned focus = findFocused(window.get())) return FocusedElementResult{wrap(std::move(focus)), std::nullopt};
        return FocusedElementResult{nullptr, AccessibilityError::noValue};
    }
    return std::nullopt;
}

std::optional<FocusedField> AtspiAccessibility::Impl::trackedField() {
    if (!trackedFocus) return std::nullopt;
    // Held here: an event dispatched while the role is read may replace the tracked focus.
    Owned field(static_cast<AtspiAccessible*>(g_object_ref(trackedFocus.get())));
    const AtspiObject* address = ATSPI_OBJECT(field.get());
    if (!address->app || !address->app->bus || !address->app->bus_name || !address->path) return std::nullopt;
    // The role is kept until the focus moves: the same field's next paste asks only for the rest.
    std::optional<AtspiRole> role = trackedRole;
    if (!role) {
        role = roleOf(field.get());
        // Kept only while no focus event came meanwhile.
        if (trackedFocus.get() == field.get()) trackedRole = role;
    }
    const bool secure = role == ATSPI_ROLE_PASSWORD_TEXT;
    const AtspiFieldReplies replies =
        readAtspiField(address->app->bus, address->app->bus_name, address->path, !secure, dbusTimeoutMs);
    const auto has = [&](AtspiStateType state) { return (*replies.states >> state) & 1U; };
    // An element that lost the focus since its event is not used: the focus is looked for instead.
    if (!replies.states || !has(ATSPI_STATE_FOCUSED)) return std::nullopt;
    FocusedField read{.focus = {wrap(std::move(field)), std::nullopt}};
    if (role) read.role = axRoleForAtspiRole(takeString(atspi_role_get_name(*role)).value_or(""), has(ATSPI_STATE_MULTI_LINE));
    if (secure) return read;
    read.value = replies.text;
    read.selectedRange = replies.selectedRange;
    return read;
}

FocusedElementResult AtspiAccessibility::focusedElement(Duration timeout) { return focusedElementWhile(timeout, {}); }

FocusedElementResult AtspiAccessibility::focusedElementWhile(Duration timeout, const std::function<void()>& meanwhile) {
    Impl* impl = impl_.get();
    auto found = impl->call<FocusedElementResult>(timeout, [impl] { return impl->focus(); }, meanwhile);
    return found.value_or(FocusedElementResult{nullptr, AccessibilityError::cannotComplete});
}

FocusedField AtspiAccessibility::focusedField(Duration timeout, Duration, const std::function<void()>& meanwhile) {
    Impl* impl = impl_.get();
    auto found = impl->call<FocusedField>(timeout, [impl]() -> std::optional<FocusedField> {
        if (auto tracked = impl->trackedField()) return tracked;
        // The focus is searched for and its attributes read one by one, as the separate reads do.
        auto focus = impl->focus();
        if (!focus) return std::nullopt;
        FocusedField field{.focus = std::move(*focus)};
        AtspiAccessible* object = field.focus.element ? objectOf(*field.focus.element) : nullptr;
        if (!object) return field;
        field.role = readAttribute(object, AccessibilityAttribute::role);
        // A password field's value is never read.
        if (field.role == "AXSecureTextField") return field;
        field.value = readAttribute(object, AccessibilityAttribute::value);
        field.selectedRange = readSelectedRange(object);
        return field;
    }, meanwhile);
    return found.value_or(FocusedField{.focus = {nullptr, AccessibilityError::cannotComplete}});
}

FocusedElementResult AtspiAccessibility::focusedElementOfApplication(std::int32_t pid, Duration timeout) {
    Impl* impl = impl_.get();
    auto found = impl->call<FocusedElementResult>(timeout, [impl, pid]() -> std::optional<FocusedElementResult> {
        Owned app = impl->application(pid);
        if (!app) return std::nullopt;
        if (Owned focus = impl->trackedStillFocused()) {
            GError* error = nullptr;
            Owned focusApp(atspi_accessible_get_application(focus.get(), &error));
            if (!failed(error) && focusApp && ATSPI_OBJECT(focusApp.get())->app == ATSPI_OBJECT(app.get())->app)
                return FocusedElementResult{impl->wrap(std::move(focus)), std::nullopt};
        }
        if (Owned focus = findFocused(app.get())) return FocusedElementResult{impl->wrap(std::move(focus)), std::nullopt};
        return FocusedElementResult{nullptr, AccessibilityError::noValue};
    });
    return found.value_or(FocusedElementResult{nullptr, AccessibilityError::cannotComplete});
}

AccessibilityElementRef AtspiAccessibility::focusedWindowOfApplication(std::int32_t pid, Duration timeout) {
    Impl* impl = impl_.get();
    return impl
        ->call<AccessibilityElementRef>(timeout, [impl, pid]() -> std::optional<AccessibilityElementRef> {
            Owned app = impl->application(pid);
            if (!app) return std::nullopt;
            return impl->wrap(activeWindow(app.get()));
        })
        .value_or(nullptr);
}

AccessibilityElementRef AtspiAccessibility::windowOf(const AccessibilityElement& element, Duration timeout) {
    Impl* impl = impl_.get();
    AtspiAccessible* object = objectOf(element);
    if (!object) return nullptr;
    return impl
        ->call<AccessibilityElementRef>(timeout, [impl, object]() -> std::optional<AccessibilityElementRef> {
            // The ancestor whose parent is the application.
            Owned current(static_cast<AtspiAccessible*>(g_object_ref(object)));
            for (int depth = 0; depth < 200 && current; ++depth) {
                GError* error = nullptr;
                Owned parent(atspi_accessible_get_parent(current.get(), &error));
                if (failed(error) || !parent) return std::nullopt;
                if (roleOf(parent.get()) == ATSPI_ROLE_APPLICATION) return impl->wrap(std::move(current));
                current = std::move(parent);
            }
            return std::nullopt;
        })
        .value_or(nullptr);
}

std::optional<std::string> AtspiAccessibility::stringAttribute(const AccessibilityElement& element,
                                                               AccessibilityAttribute attribute, Duration timeout) {
    AtspiAccessible* object = objectOf(element);
    if (!object) return std::nullopt;
    return impl_->call<std::string>(timeout, [object, attribute] { return readAttribute(object, attribute); });
}

std::optional<AccessibilityTextRange> AtspiAccessibility::selectedTextRange(const AccessibilityElement& element,
                                                                            Duration timeout) {
    AtspiAccessible* object = objectOf(element);
    if (!object) return std::nullopt;
    return impl_->call<AccessibilityTextRange>(timeout, [object] { return readSelectedRange(object); });
}

std::optional<AccessibilityRect> AtspiAccessibility::boundsForRange(const AccessibilityElement& element,
                                                                   AccessibilityTextRange range, Duration timeout) {
    AtspiAccessible* object = objectOf(element);
    if (!object || range.location < 0 || range.length < 0) return std::nullopt;
    // AT-SPI's offsets are ints: a range beyond them names no text it could measure.
    constexpr std::int64_t maxOffset = std::numeric_limits<gint>::max();
    if (range.location > maxOffset || range.length > maxOffset - range.location) return std::nullopt;
    const auto start = static_cast<gint>(range.location);
    const auto end = static_cast<gint>(range.location + range.length);
    return impl_->call<AccessibilityRect>(timeout, [object, start, end]() -> std::optional<AccessibilityRect> {
        std::unique_ptr<AtspiText, Unref> text(atspi_accessible_get_text_iface(object));
        if (!text) return std::nullopt;
        GError* error = nullptr;
        AtspiRect* rect = atspi_text_get_range_extents(text.get(), start, end, ATSPI_COORD_TYPE_SCREEN, &error);
        if (failed(error) || !rect) {
            g_free(rect);
            return std::nullopt;
        }
        const AccessibilityRect read{static_cast<double>(rect->x), static_cast<double>(rect->y),
                                     static_cast<double>(rect->width), static_cast<double>(rect->height)};
        g_free(rect);
        return read;
    });
}

std::optional<AccessibilityPoint> AtspiAccessibility::geometry(const AccessibilityElement& element,
                                                              AccessibilityGeometry what, Duration timeout) {
    AtspiAccessible* object = objectOf(element);
    if (!object) return std::nullopt;
    return impl_->call<AccessibilityPoint>(timeout, [object, what]() -> std::optional<AccessibilityPoint> {
        std::unique_ptr<AtspiComponent, Unref> component(atspi_accessible_get_component_iface(object));
        if (!component) return std::nullopt;
        GError* error = nullptr;
        AtspiPoint* point = what == AccessibilityGeometry::position
                                ? atspi_component_get_position(component.get(), ATSPI_COORD_TYPE_SCREEN, &error)
                                : atspi_component_get_size(component.get(), &error);
        if (failed(error) || !point) {
            g_free(point);
            return std::nullopt;
        }
        const AccessibilityPoint read{static_cast<double>(point->x), static_cast<double>(point->y)};
        g_free(point);
        return read;
    });
}

bool AtspiAccessibility::isValueSettable(const AccessibilityElement& element, Duration timeout) {
    AtspiAccessible* object = objectOf(element);
    if (!object) return false;
    return impl_
        ->call<bool>(timeout, [object]() -> std::optional<bool> {
            std::unique_ptr<AtspiEditableText, Unref> editable(atspi_accessible_get_editable_text_iface(object));
            return editable && hasState(object, ATSPI_STATE_EDITABLE);
        })
        .value_or(false);
}

bool AtspiAccessibility::setValue(const AccessibilityElement& element, std::string_view value, Duration timeout) {
    AtspiAccessible* object = objectOf(element);
    if (!object) return false;
    return impl_
        ->call<bool>(timeout, [object, text = std::string(value)]() -> std::optional<bool> {
            std::unique_ptr<AtspiEditableText, Unref> editable(atspi_accessible_get_editable_text_iface(object));
            if (!editable) return false;
            GError* error = nullptr;
            const bool written = atspi_editable_text_set_text_contents(editable.get(), text.c_str(), &error);
            return !failed(error) && written;
        })
        .value_or(false);
}

// --- The watched field -------------------------------------------------------------------------------

std::optional<std::string> AtspiAccessibility::readValue(const AccessibilityElement& field, Duration timeout) {
    return stringAttribute(field, AccessibilityAttribute::value, timeout);
}

std::optional<std::int32_t> AtspiAccessibility::pid(const AccessibilityElement& field, Duration timeout) {
    AtspiAccessible* object = objectOf(field);
    if (!object) return std::nullopt;
    return impl_->call<std::int32_t>(timeout, [object]() -> std::optional<std::int32_t> {
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(object, &error);
        if (failed(error) || pid == 0) return std::nullopt;
        return static_cast<std::int32_t>(pid);
    });
}

void AtspiAccessibility::enableAppAccessibility(std::int32_t) {
    // AT-SPI has no per-application switch: the desktop-wide status asks every toolkit to expose its
    // tree. Sent without waiting for an answer; the result is not used.
    enableDesktopAccessibility(impl_->environment.sessionBusAddress, impl_->clock, std::chrono::milliseconds(dbusTimeoutMs));
}

namespace {

constexpr const char* textChangedEvent = "object:text-changed";
constexpr const char* focusChangedEvent = "focus:";

// What one watch's listener needs on the AT-SPI thread, and what its events need on the main queue.
struct FieldWatchState {
    std::string busName; // the field's application
    std::string path;    // the field
    MainQueue* mainQueue = nullptr;
    std::function<void(FieldAccess::Event)> onEvent;
    std::atomic<bool> active{true};
};

void onFieldEvent(AtspiEvent* event, void* data) {
    const auto& state = *static_cast<std::shared_ptr<FieldWatchState>*>(data);
    std::optional<FieldAccess::Event> kind;
    if (event->source && state->active) {
        const AtspiObject* address = ATSPI_OBJECT(event->source);
        const std::string bus = address->app && address->app->bus_name ? address->app->bus_name : "";
        const std::string path = address->path ? address->path : "";
        const std::string type = event->type ? event->type : "";
        if (type.starts_with(textChangedEvent) && bus == state->busName && path == state->path)
            kind = FieldAccess::Event::valueChanged;
        else if ((type.starts_with("focus") || type.starts_with(focusEvent)) && bus == state->busName &&
                 event->detail1 != 0)
            kind = FieldAccess::Event::focusChanged;
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
    if (!kind) return;
    std::weak_ptr<FieldWatchState> weak = state;
    state->mainQueue->post([weak, event = *kind] {
        if (auto live = weak.lock(); live && live->active) live->onEvent(event);
    });
}

// Unregisters the listener on the AT-SPI thread; events already posted are dropped on the main queue.
class AtspiFieldWatch final : public FieldAccess::Watch {
public:
    AtspiFieldWatch(std::shared_ptr<AtspiAccessibility::Impl> impl, std::shared_ptr<FieldWatchState> state,
                    std::pair<AtspiEventListener*, std::shared_ptr<FieldWatchState>*> listener)
        : impl_(std::move(impl)), state_(std::move(state)), listener_(listener) {}
    ~AtspiFieldWatch() override {
        state_->active = false;
        auto listener = listener_;
        const auto release = [listener] {
            for (const char* type : {textChangedEvent, focusChangedEvent, focusEvent})
                atspi_event_listener_deregister(listener.first, type, nullptr);
            g_object_unref(listener.first);
            delete listener.second;
        };
        if (!impl_->post(release)) release();
    }

private:
    std::shared_ptr<AtspiAccessibility::Impl> impl_;
    std::shared_ptr<FieldWatchState> state_;
    std::pair<AtspiEventListener*, std::shared_ptr<FieldWatchState>*> listener_; // and its data
};

} // namespace

std::unique_ptr<FieldAccess::Watch> AtspiAccessibility::watch(const AccessibilityElementRef& field, std::int32_t,
                                                              MainQueue& mainQueue, std::function<void(Event)> onEvent) {
    const auto* element = dynamic_cast<const AtspiElement*>(field.get());
    if (!element) return nullptr;
    auto state = std::make_shared<FieldWatchState>();
    state->busName = element->busName();
    state->path = element->path();
    state->mainQueue = &mainQueue;
    state->onEvent = std::move(onEvent);
    using Registered = std::pair<AtspiEventListener*, std::shared_ptr<FieldWatchState>*>;
    auto registration = impl_->call<Registered>(FieldAccess::defaultTimeout, [state]() -> std::optional<Registered> {
        auto* data = new std::shared_ptr<FieldWatchState>(state);
        AtspiEventListener* listener = atspi_event_listener_new(&onFieldEvent, data, nullptr);
        GError* error = nullptr;
        bool registered = atspi_event_listener_register(listener, textChangedEvent, &error);
        if (failed(error)) registered = false;
        // Toolkits report focus either way; both are followed.
        registered = atspi_event_listener_register(listener, focusChangedEvent, &error) && registered;
        failed(error);
        registered = atspi_event_listener_register(listener, focusEvent, &error) && registered;
        failed(error);
        if (!registered) {
            for (const char* type : {textChangedEvent, focusChangedEvent, focusEvent})
                atspi_event_listener_deregister(listener, type, nullptr);
            g_object_unref(listener);
            delete data;
            return std::nullopt;
        }
        return Registered{listener, data};
    });
    if (!registration) {
        // The call may have run after its bound passed: nothing then takes the listener's events.
        state->active = false;
        return nullptr;
    }
    return std::make_unique<AtspiFieldWatch>(impl_, std::move(state), *registration);
}

} // namespace scrivet
