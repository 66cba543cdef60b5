/*
 * Keeps one sign-in state that tests assign through set or setPhase, and appends what the form
 * asks for to calls, as text and in order. sendCode and verify only record, so a test has to move
 * the phase on itself; signOut, clearError and showNotice also change the state. Those changes
 * copy the state, edit one field and pass through set, which tells the observers.
 */
#pragma once
// The sign-in state as a test sets it, recording what the form starts in it. Like the store, it
// announces every assignment, equal ones included.

#include "ScrivetMac/Account/SignInAuth.hpp"

#include <map>
#include <string>
#include <vector>

namespace scrivet::test {

class FakeSignInAuth final : public SignInAuth {
public:
    SignInState state() const override { return state_; }
    void sendCode(const std::string& email) override { calls.push_back("sendCode(" + email + ")"); }
    void verify(const std::string& code) override { calls.push_back("verify(" + code + ")"); }
    void signOut() override {
        calls.push_back("signOut");
        setPhase(AuthPhaseSignedOut{});
    }
    void clearError() override {
        calls.push_back("clearError");
        auto next = state_;
        next.lastError.reset();
        set(std::move(next));
    }
    void showNotice(std::string notice) override {
        calls.push_back("showNotice(" + notice + ")");
        auto next = state_;
        next.notice = std::move(notice);
        set(std::move(next));
    }
    std::size_t subscribe(Observer observer) override {
        observers_.emplace(++lastID_, std::move(observer));
        return lastID_;
    }
    void unsubscribe(std::size_t id) override { observers_.erase(id); }

    void set(SignInState next) {
        // Observers run before state_ is replaced: a callback that asks state() still gets the old
        // value. None may unsubscribe itself here, as that would invalidate the loop's iterator.
        for (const auto& [id, observer] : observers_) observer(state_, next);
        state_ = std::move(next);
    }
    void setPhase(AuthPhase phase) {
        auto next = state_;
        next.phase = std::move(phase);
        set(std::move(next));
    }
    std::size_t observerCount() const { return observers_.size(); }

    std::vector<std::string> calls;

private:
    SignInState state_;
    std::map<std::size_t, Observer> observers_;
    std::size_t lastID_ = 0;
};

} // namespace scrivet::test
