#pragma once
// The sidebar's account card drawn with Qt Widgets: a plate of radius 10 with the name line (when
// there is one), the address truncated in its middle and a "Sign out" button as wide as the card,
// filled ink05, ink08 under the pointer. It shows only while the application reports an address. The
// card follows the store's profile itself, and reads the address again at each refresh() and each
// change of the profile; pressing the button calls the actions' sign-out once. Only widget sources
// include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Observations.hpp"
#include "ScrivetMac/Dashboard/SidebarAccountCard.hpp"

#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QLabel;

namespace scrivet {

class AccountCardActions;
class AppStore;
class Appearance;

class SidebarAccountCardView final : public QWidget {
public:
    // The store, the actions and the appearance must outlive the card.
    SidebarAccountCardView(AppStore& store, AccountCardActions& actions, const Appearance& appearance, QWidget* parent);

    // Reads the address again: with none (or an empty one) the card hides.
    void refresh();

    const SidebarAccountCard& model() const { return model_; }
    void setHovering(bool hovering);

protected:
    // Truncates the address again when its label's width changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class SignOutButton;

    void showName(const std::optional<UserProfile>& profile);
    void elideEmail();

    AccountCardActions& actions_;
    SidebarAccountCard model_;
    QString email_;
    QLabel* name_ = nullptr;
    QLabel* emailLabel_ = nullptr;
    SignOutButton* signOut_ = nullptr;
    Observations observations_;
};

} // namespace scrivet
