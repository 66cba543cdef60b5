#pragma once
// The settings sections' actions in tests: each write or change waits for the test to answer it, and
// what was asked is kept in order; a few remembered facts, one of each status; and the drawing of a
// section's reference.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Support/WidgetSnapshots.hpp"

#include "ScrivetCore/Dashboard/FactsPresentation.hpp"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::settingstest {

using UserFact = FactsPresentation::UserFact;

// A fact as the backend lists it.
inline UserFact fact(std::string id, std::string wording, std::string status, std::int64_t confidence = 1,
              std::string category = "person") {
    UserFact f;
    f.id = std::move(id);
    f.fact = std::move(wording);
    f.status = std::move(status);
    f.confidence = confidence;
    f.category = std::move(category);
    return f;
}

inline std::vector<UserFact> sampleFacts() {
    return {fact("p1", "Léa Moreau is my sister", "pinned"), fact("a1", "Works on Project Kestrel", "active", 5, "project"),
            fact("a2", "Prefers metric units", "active", 1, "preference"),
            fact("q1", "Manager is Tomasz Wójcik (spelling unconfirmed)", "proposed")};
}


// The page's transform actions: a list the test sets, writes that wait for the test to answer them.
struct FakeTransformActions final : TransformActions {
    std::vector<CustomTransform> list;
    std::vector<std::string> calls;
    std::vector<Completion> pending;
    std::map<std::size_t, std::function<void()>> observers;
    std::size_t lastObserver = 0;

    std::vector<CustomTransform> transforms() const override { return list; }
    void refreshTransforms(std::function<void()> done) override { done(); }
    std::size_t addTransformsObserver(std::function<void()> changed) override {
        observers.emplace(++lastObserver, std::move(changed));
        return lastObserver;
    }
    void removeTransformsObserver(std::size_t id) override { observers.erase(id); }
    void createTransform(const std::string& name, const std::string& prompt, Completion done) override {
        calls.push_back("create " + name + " / " + prompt);
        pending.push_back(std::move(done));
    }
    void updateTransform(const CustomTransform& t, const std::string& name, const std::string& prompt,
                         Completion done) override {
        calls.push_back("update " + t.id + " " + name + " / " + prompt);
        pending.push_back(std::move(done));
    }
    void deleteTransform(const CustomTransform& t, Completion done) override {
        calls.push_back("delete " + t.id);
        pending.push_back(std::move(done));
    }
    // Answers the oldest write.
    void answer(std::exception_ptr error = nullptr) {
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(error);
    }
    void changeList(std::vector<CustomTransform> next) {
        list = std::move(next);
        std::vector<std::size_t> ids;
        for (const auto& entry : observers) ids.push_back(entry.first);
        for (const auto id : ids)
            if (const auto found = observers.find(id); found != observers.end()) std::function<void()>(found->second)();
    }
};

// The account and memory sections' actions.
struct FakeSettingsActions final : SettingsActions {
    std::vector<std::string> names, memories;
    std::vector<Done> nameDone;
    std::vector<Completion> memoryDone;
    std::optional<std::string> accountEmail() const override { return "ada@example.com"; }
    void onSaveName(const std::string& name, Done done) override {
        names.push_back(name);
        nameDone.push_back(std::move(done));
    }
    void onSaveMemory(const std::string& text, Completion done) override {
        memories.push_back(text);
        memoryDone.push_back(std::move(done));
    }
};

// The page's fact actions: each change waits for the test to answer it.
struct FakeFactActions final : FactActions {
    std::vector<std::string> calls;
    std::vector<Completion> answers;
    std::vector<AddCompletion> addAnswers;
    void editFact(const std::string& id, const std::string& f, Completion done) override {
        calls.push_back("edit " + id + " " + f);
        answers.push_back(std::move(done));
    }
    void deleteFact(const std::string& id, Completion done) override {
        calls.push_back("delete " + id);
        answers.push_back(std::move(done));
    }
    void pinFact(const std::string& id, Completion done) override {
        calls.push_back("pin " + id);
        answers.push_back(std::move(done));
    }
    void addFact(const std::string& f, AddCompletion done) override {
        calls.push_back("add " + f);
        addAnswers.push_back(std::move(done));
    }
};

// `section` drawn as its reference is: 560 points wide, as tall as its layout asks at that width, on
// the window background of `scheme`; compared with (or written to) "<name>-light" or "<name>-dark".
inline ::testing::AssertionResult matchesSectionReference(QWidget& section, ColorScheme scheme, const std::string& name) {
    for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    section.layout()->activate();
    const int height = section.layout()->hasHeightForWidth() ? section.layout()->totalHeightForWidth(560)
                                                             : section.sizeHint().height();
    section.resize(560, height);
    auto colours = section.palette();
    colours.setColor(QPalette::Window, qColor(windowBackground(scheme)));
    section.setPalette(colours);
    section.setAutoFillBackground(true);
    const auto file = name + (scheme == ColorScheme::dark ? "-dark" : "-light");
    return testsupport::matchesSnapshot(section, SCRIVET_DASHBOARD_PAGES_TESTS "/Settings/Snapshots", file, 1);
}

} // namespace scrivet::settingstest
