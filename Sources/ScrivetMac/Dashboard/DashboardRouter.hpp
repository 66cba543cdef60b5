#pragma once
// Which page the dashboard shows, the dictionary term it points out, and the account whose
// fix-suggestion card is open (kept equal to the sync engine's owner by the sync session). Built once
// for the process; closing the window keeps its values. The dictionary page clears `highlightTerm`
// once it has shown the term; nothing else clears it but the next opening.
//
// Observers hear every announced change after it took effect; the window, its pages and the sidebar
// each subscribe for as long as they show what the router says.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardSection.hpp"

#include "ScrivetCore/AccountData/DashboardValues.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

class DashboardRouter {
    struct Observers;

public:
    using Observer = std::function<void()>;

    // One observer's place: it ends when the subscription goes or is reset, and may outlive the router.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }

        void reset();
        bool active() const;

    private:
        friend class DashboardRouter;
        Subscription(std::weak_ptr<Observers> observers, std::size_t id) : observers_(std::move(observers)), id_(id) {}

        std::weak_ptr<Observers> observers_;
        std::size_t id_ = 0;
    };

    DashboardRouter();
    DashboardRouter(const DashboardRouter&) = delete;
    DashboardRouter& operator=(const DashboardRouter&) = delete;

    DashboardSection section() const { return section_; }
    const std::optional<std::string>& highlightTerm() const { return highlightTerm_; }
    const std::optional<DictionaryFixOwner>& fixSuggestionOwner() const { return fixSuggestionOwner_; }

    // Every assignment is announced, the same value too (a click on the selected row assigns it again).
    // `animated`: a click inside a page asked for it, and the window shows the change moving as it
    // shows a click on the sidebar (the row's fill, the page's fade).
    void setSection(DashboardSection section, bool animated = false);
    // Whether the change being announced was asked `animated` (read by the observers while they run).
    bool sectionChangeAnimated() const { return animated_; }
    void setHighlightTerm(std::optional<std::string> term);
    // An opening's assignment, announced once: the section when one is given (none keeps the page) and
    // the term, none clearing an earlier one.
    void open(std::optional<DashboardSection> section, std::optional<std::string> highlightTerm);
    // Takes the sync engine's owner; only a different one is announced.
    void setFixSuggestionOwner(std::optional<DictionaryFixOwner> owner);

    // `observer` runs after each announced change, in the order of subscription. While it runs it may
    // assign the router and end its own or any other subscription (the window hides a page that
    // observes the router when the section changes); an observer ended before its turn is skipped.
    [[nodiscard]] Subscription subscribe(Observer observer);

private:
    void announce();

    DashboardSection section_ = DashboardSection::overview;
    std::optional<std::string> highlightTerm_;
    std::optional<DictionaryFixOwner> fixSuggestionOwner_;
    std::shared_ptr<Observers> observers_;
    bool animated_ = false;
    SequenceChecker sequence_;
};

} // namespace scrivet
