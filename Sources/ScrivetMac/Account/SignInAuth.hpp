#pragma once
// What the sign-in form reads from and starts in the account's sign-in state: the published fields and
// the notice the application shows with the form as one snapshot, and the operations. `AuthStoreSignIn` is the implementation over `AuthStore`;
// tests use a fake.
//
// Thread safety: main thread only, like the store behind it.

#include "ScrivetCore/Account/AuthStore.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

struct SignInState {
    AuthPhase phase = AuthPhaseSignedOut{};
    std::optional<std::string> lastError;
    bool sendingCode = false;
    // Why the form was brought forward ("Please sign in to dictate"); none once signed in.
    std::optional<std::string> notice;
    bool operator==(const SignInState&) const = default;
};

class SignInAuth {
public:
    // Hears every published change with the whole state before and after it.
    using Observer = std::function<void(const SignInState& previous, const SignInState& next)>;

    virtual ~SignInAuth() = default;
    virtual SignInState state() const = 0;
    virtual void sendCode(const std::string& email) = 0;
    virtual void verify(const std::string& code) = 0;
    virtual void signOut() = 0;
    // The user changed a field: the error line, about what the form held before, goes.
    virtual void clearError() = 0;
    // Shown with the form until the next sign-in.
    virtual void showNotice(std::string notice) = 0;
    virtual std::size_t subscribe(Observer observer) = 0;
    virtual void unsubscribe(std::size_t id) = 0;
};

// The sign-in state of the application's `AuthStore`. Its fields announce a change before it takes
// effect; observers here get the state the change leads to. The notice is kept here and goes when the
// phase turns signed-in.
class AuthStoreSignIn final : public SignInAuth {
public:
    explicit AuthStoreSignIn(std::shared_ptr<AuthStore> store);
    ~AuthStoreSignIn() override;
    AuthStoreSignIn(const AuthStoreSignIn&) = delete;
    AuthStoreSignIn& operator=(const AuthStoreSignIn&) = delete;

    SignInState state() const override;
    void sendCode(const std::string& email) override { store_->sendCode(email); }
    void verify(const std::string& code) override { store_->verify(code); }
    void signOut() override { store_->signOut(); }
    void clearError() override { store_->clearError(); }
    void showNotice(std::string notice) override;
    std::size_t subscribe(Observer observer) override;
    void unsubscribe(std::size_t id) override;

private:
    void announce(const SignInState& next);

    std::shared_ptr<AuthStore> store_;
    std::optional<std::string> notice_;
    std::size_t phaseID_ = 0;
    std::size_t errorID_ = 0;
    std::size_t sendingID_ = 0;
    std::map<std::size_t, Observer> observers_;
    std::size_t lastID_ = 0;
};

} // namespace scrivet
