/*
 * Keeps devices, mute listeners and session states in lists guarded by one mutex, while each
 * session state has a mutex of its own. A test adds a device, the code under test makes a session,
 * sets its input and handlers and starts it, and the test's feeding calls then find that session
 * through the shared state. The two kinds of mutex are not held together: the list is copied under
 * the first before a session's own is taken, so no lock order can deadlock. Handlers and listener
 * callbacks run with neither held, so they may call back into the fake.
 */
#pragma once
// A scripted audio hardware for capture tests: devices with transports and volume and mute controls,
// capture sessions that deliver only what the test feeds them (so a device can deliver, stay silent,
// send zeros or fail), mute listeners, and a record of every control write.

#include "Platform/Audio/AudioHardware.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace scrivet::testsupport {

// Must be owned by a shared_ptr, because makeCaptureSession calls shared_from_this, which throws
// std::bad_weak_ptr otherwise.
class FakeAudioHardware final : public AudioHardware, public std::enable_shared_from_this<FakeAudioHardware> {
public:
    struct Control {
        bool settable = true;
        float value = 0;
        // Makes writeControl return false while isControlSettable still answers true, which
        // differs from a control that is not settable at all.
        bool writeFails = false;
    };
    struct Device {
        AudioDeviceInfo info;
        // Keyed by control and element, so volume on element 0 and volume on element 1 are
        // separate entries with their own values and flags.
        std::map<std::pair<AudioControl, int>, Control> controls;
        bool opens = true; // false: no capture input can be made for it
    };
    struct Write {
        std::string uid;
        AudioControl control;
        int element;
        float value;
        bool operator==(const Write&) const = default;
    };

    // A device with input; `transport` a four-character code or 0; volume and mute on element 0.
    void addInput(const std::string& uid, const std::string& name, std::uint32_t transport, float volume = 1.0f) {
        Device device;
        device.info = {uid, name, transport, true};
        device.controls[{AudioControl::volume, 0}] = {true, volume, false};
        device.controls[{AudioControl::mute, 0}] = {true, 0, false};
        std::lock_guard lock(mutex_);
        devices_.push_back(std::move(device));
    }
    void addDevice(Device device) {
        std::lock_guard lock(mutex_);
        devices_.push_back(std::move(device));
    }
    // Sessions already running on the device are left as they are and still receive what deliver
    // feeds them; failSessions is the separate step that reports the loss.
    void removeDevice(const std::string& uid) {
        std::lock_guard lock(mutex_);
        std::erase_if(devices_, [&](const Device& d) { return d.info.uid == uid; });
    }
    void setDefaultInput(std::optional<std::string> uid) {
        std::lock_guard lock(mutex_);
        default_ = std::move(uid);
    }
    void setControl(const std::string& uid, AudioControl control, int element, Control value) {
        std::lock_guard lock(mutex_);
        if (auto* d = find(uid)) d->controls[{control, element}] = value;
    }
    // Answers -1 for an unknown device, a value apart from the 0 and 1 that mute uses here.
    float control(const std::string& uid, AudioControl control, int element) {
        std::lock_guard lock(mutex_);
        auto* d = find(uid);
        return d != nullptr ? d->controls[{control, element}].value : -1.0f;
    }
    // Consulted by setInput alone, so a session that already has this device as its input is
    // unaffected.
    void setOpens(const std::string& uid, bool opens) {
        std::lock_guard lock(mutex_);
        if (auto* d = find(uid)) d->opens = opens;
    }
    // Another application mutes the element: the value changes and the listeners hear of it.
    void muteFromOutside(const std::string& uid, int element) {
        // Callbacks are gathered under the lock and posted after it is released, so a callback
        // that reads the control back does not block on the mutex. As they are copies, removing a
        // listener after this point does not recall a notification already gathered.
        std::vector<std::pair<std::shared_ptr<WorkQueue>, std::function<void()>>> notify;
        {
            std::lock_guard lock(mutex_);
            // Set directly rather than through writeControl, so the change does not appear in
            // writes() and succeeds even when the control refuses writes.
            if (auto* d = find(uid)) d->controls[{AudioControl::mute, element}].value = 1;
            for (auto& [id, l] : listeners_)
                if (l.uid == uid && l.element == element)
                    if (auto q = l.queue.lock()) notify.emplace_back(q, l.callback);
        }
        for (auto& [queue, callback] : notify) queue->post(callback);
    }
    std::vector<Write> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::size_t listenerCount() {
        std::lock_guard lock(mutex_);
        return listeners_.size();
    }

    // Feeds one buffer to every running session on the device, as a device would: posted to the
    // session's buffer queue. Answers how many sessions got it.
    int deliver(const std::string& uid, std::vector<float> samples, double ptsSeconds, double rate = 16000,
                std::uint32_t channels = 1) {
        int count = 0;
        for (auto& session : liveSessions()) {
            std::shared_ptr<WorkQueue> queue;
            {
                std::lock_guard lock(session->mutex);
                if (!session->running || session->uid != uid) continue;
                queue = session->queue;
            }
            // A running session that was never given a queue is skipped and not counted.
            if (!queue) continue;
            ++count;
            // Samples are copied for each session, since every handler receives its buffer by
            // move.
            CaptureBuffer buffer{samples, rate, channels, ptsSeconds};
            queue->post([session, buffer = std::move(buffer)]() mutable {
                // The handler is looked up when the task runs, not when it is posted, so a handler
                // replaced in between gets the buffer. Running is not checked again: a buffer
                // posted before stopRunning still reaches the handler. The count therefore tells
                // of buffers posted, not of handlers called.
                AudioCaptureSession::BufferHandler handler;
                {
                    std::lock_guard lock(session->mutex);
                    handler = session->handler;
                }
                if (handler) handler(std::move(buffer));
            });
        }
        return count;
    }
    // The running sessions on the device fail with `message`, as a removed device does.
    void failSessions(const std::string& uid, const std::string& message) {
        // Error handlers run synchronously on the calling thread, unlike buffers, and the session
        // stays marked as running until something stops it.
        for (auto& session : liveSessions()) {
            AudioCaptureSession::ErrorHandler onError;
            {
                std::lock_guard lock(session->mutex);
                if (!session->running || session->uid != uid) continue;
                onError = session->onError;
            }
            if (onError) onError(message);
        }
    }
    // The identifiers of the running sessions, in creation order.
    std::vector<std::string> runningInputs() {
        std::vector<std::string> uids;
        for (auto& s : liveSessions()) {
            std::lock_guard lock(s->mutex);
            if (s->running) uids.push_back(s->uid);
        }
        return uids;
    }

    // --- AudioHardware ---
    std::vector<AudioDeviceInfo> devices() override {
        std::lock_guard lock(mutex_);
        std::vector<AudioDeviceInfo> list;
        for (const auto& d : devices_) list.push_back(d.info);
        return list;
    }
    std::optional<std::string> defaultInputUID() override {
        std::lock_guard lock(mutex_);
        // A default that names a removed device is passed over: with inputs "a" and "b" and
        // default "b", removing "b" makes the answer "a", and adding "b" again restores it.
        if (default_ && find(*default_) != nullptr) return default_;
        for (const auto& d : devices_)
            if (d.info.hasInput) return d.info.uid;
        return std::nullopt;
    }
    std::unique_ptr<AudioCaptureSession> makeCaptureSession() override {
        auto state = std::make_shared<SessionState>();
        std::lock_guard lock(mutex_);
        sessions_.push_back(state);
        return std::make_unique<Session>(shared_from_this(), state);
    }
    bool hasControl(const std::string& uid, AudioControl control, int element) override {
        std::lock_guard lock(mutex_);
        auto* d = find(uid);
        return d != nullptr && d->controls.count({control, element}) > 0;
    }
    bool isControlSettable(const std::string& uid, AudioControl control, int element) override {
        std::lock_guard lock(mutex_);
        auto* d = find(uid);
        // The count test comes first because operator[] would create a missing control, and
        // hasControl would then report it.
        return d != nullptr && d->controls.count({control, element}) > 0 && d->controls[{control, element}].settable;
    }
    std::optional<float> readControl(const std::string& uid, AudioControl control, int element) override {
        std::lock_guard lock(mutex_);
        auto* d = find(uid);
        if (d == nullptr || d->controls.count({control, element}) == 0) return std::nullopt;
        return d->controls[{control, element}].value;
    }
    bool writeControl(const std::string& uid, AudioControl control, int element, float value) override {
        std::lock_guard lock(mutex_);
        auto* d = find(uid);
        if (d == nullptr || d->controls.count({control, element}) == 0) return false;
        auto& c = d->controls[{control, element}];
        // Refused writes return before the record is made, so writes() holds just those that took
        // effect, including ones that set the value already present.
        if (!c.settable || c.writeFails) return false;
        c.value = value;
        writes_.push_back({uid, control, element, value});
        return true;
    }
    std::optional<ListenerID> addMuteListener(const std::string& uid, int element, std::shared_ptr<WorkQueue> queue,
                                              std::function<void()> listener) override {
        std::lock_guard lock(mutex_);
        const ListenerID id = nextListener_++;
        listeners_[id] = {uid, element, queue, std::move(listener)};
        return id;
    }
    void removeMuteListener(ListenerID id) override {
        std::lock_guard lock(mutex_);
        listeners_.erase(id);
    }
    // Answers before returning, on the caller's thread.
    void requestMicPermission(std::function<void(bool)> done) override { done(permission); }

    bool permission = true;

private:
    // Shared by the session object, the fake's list and posted buffer tasks, so a task that runs
    // after the session is destroyed still has valid state.
    struct SessionState {
        std::mutex mutex;
        std::string uid;
        bool running = false;
        std::shared_ptr<WorkQueue> queue;
        AudioCaptureSession::BufferHandler handler;
        AudioCaptureSession::ErrorHandler onError;
    };
    class Session final : public AudioCaptureSession {
    public:
        Session(std::shared_ptr<FakeAudioHardware> hardware, std::shared_ptr<SessionState> state)
            : hardware_(std::move(hardware)), state_(std::move(state)) {}
        // The state stays in the fake's list after destruction; clearing its running flag is what
        // makes later deliveries pass it over.
        ~Session() override { stopRunning(); }
        bool setInput(const std::string& uid, bool) override {
            {
                // This lock ends with its block, before the session's mutex is taken. A refused
                // device leaves the earlier input unchanged.
                std::lock_guard lock(hardware_->mutex_);
                auto* d = hardware_->find(uid);
                if (d == nullptr || !d->opens) return false;
            }
            std::lock_guard lock(state_->mutex);
            state_->uid = uid;
            return true;
        }
        void removeInput() override {}
        void setBufferHandler(BufferHandler handler, std::shared_ptr<WorkQueue> queue) override {
            std::lock_guard lock(state_->mutex);
            state_->handler = std::move(handler);
            // A null queue keeps the earlier one, so a handler can be cleared without losing the
            // queue.
            if (queue) state_->queue = std::move(queue);
        }
        void setErrorHandler(ErrorHandler handler) override {
            std::lock_guard lock(state_->mutex);
            state_->onError = std::move(handler);
        }
        bool isRunning() const override {
            std::lock_guard lock(state_->mutex);
            return state_->running;
        }
        void startRunning() override {
            std::lock_guard lock(state_->mutex);
            // Without a successful setInput the uid is empty and the session stays stopped, which
            // isRunning reports.
            state_->running = !state_->uid.empty();
        }
        void stopRunning() override {
            std::lock_guard lock(state_->mutex);
            state_->running = false;
        }

    private:
        std::shared_ptr<FakeAudioHardware> hardware_;
        std::shared_ptr<SessionState> state_;
    };
    struct Listener {
        std::string uid;
        int element;
        // Weak, so a registered listener does not keep its queue alive; once the queue is gone,
        // the listener is skipped.
        std::weak_ptr<WorkQueue> queue;
        std::function<void()> callback;
    };

    // Call with mutex_ held, and drop the pointer before releasing it, since adding or removing a
    // device can move the elements. With duplicate uids the first one added wins.
    Device* find(const std::string& uid) {
        for (auto& d : devices_)
            if (d.info.uid == uid) return &d;
        return nullptr;
    }
    std::vector<std::shared_ptr<SessionState>> liveSessions() {
        std::lock_guard lock(mutex_);
        return sessions_;
    }

    std::mutex mutex_;
    std::vector<Device> devices_;
    std::optional<std::string> default_;
    std::vector<std::shared_ptr<SessionState>> sessions_;
    std::vector<Write> writes_;
    std::map<ListenerID, Listener> listeners_;
    ListenerID nextListener_ = 1;
};

} // namespace scrivet::testsupport
