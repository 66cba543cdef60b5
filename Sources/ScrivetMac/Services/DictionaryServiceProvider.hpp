#pragma once
// The receiver of the desktop's "Add to Dictionary" requests (on Linux the session-bus method
// AddToDictionary(s)): it takes the text at once and has AddToDictionary commit it on the main queue.
//
// Main thread only; the application keeps one for its lifetime.

#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetMac/Services/AddToDictionary.hpp"

#include <memory>
#include <string>

namespace scrivet {

class AppStore;
class MainQueue;
class PrimarySelection;

class DictionaryServiceProvider {
public:
    DictionaryServiceProvider(AppStore& store, PrimarySelection& selection, MainQueue& mainQueue, ShowToast toast);
    ~DictionaryServiceProvider();
    DictionaryServiceProvider(const DictionaryServiceProvider&) = delete;
    DictionaryServiceProvider& operator=(const DictionaryServiceProvider&) = delete;

    // The text to add; an empty text stands for what is selected now, read from the primary selection
    // before this returns (so that a desktop shortcut can add the selection). The commit runs later on
    // the main queue, in the order of the requests; one still queued when the provider goes is dropped.
    void addToDictionary(const std::string& text);

private:
    AppStore& store_;
    PrimarySelection& selection_;
    MainQueue& mainQueue_;
    ShowToast toast_;
    SequenceChecker sequence_;
    WeakFactory<DictionaryServiceProvider> weak_; // last: a queued commit finds the provider through it
};

} // namespace scrivet
