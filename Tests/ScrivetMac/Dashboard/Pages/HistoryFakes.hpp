#pragma once
// The history page's desktop for tests: recordings play on the fake file player over a manual clock,
// and copied texts are kept in order.

#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

#include "Support/FakeAudioFilePlayer.hpp"

#include <string>
#include <vector>

namespace scrivet::testsupport {

class FakeHistoryDesktop final : public HistoryDesktop {
public:
    explicit FakeHistoryDesktop(const Clock& clock) : files(clock) {}

    AudioFilePlayer& recordings() override { return files; }
    void copyText(const std::string& text) override { copied.push_back(text); }

    FakeAudioFilePlayer files;
    std::vector<std::string> copied;
};

} // namespace scrivet::testsupport
