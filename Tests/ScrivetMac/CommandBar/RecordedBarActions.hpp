#pragma once
// The bar's callbacks, each writing one line into `calls` ("transform polish", "section history", ...),
// so that a test compares what its clicks called, in order.

#include "ScrivetMac/CommandBar/BarControls.hpp"

#include <string>
#include <vector>

namespace scrivet::test {

inline CommandBarActions recordedBarActions(std::vector<std::string>& calls) {
    CommandBarActions actions;
    actions.onDictate = [&calls] { calls.push_back("dictate"); };
    actions.onTransform = [&calls](SelectionTransform t) { calls.push_back("transform " + std::string(toRaw(t))); };
    actions.onCommand = [&calls] { calls.push_back("command"); };
    actions.onSlate = [&calls] { calls.push_back("slate"); };
    actions.onOpenSection = [&calls](DashboardSection s) { calls.push_back("section " + std::string(toRaw(s))); };
    actions.onAddSelection = [&calls] { calls.push_back("add"); };
    actions.onRunCustom = [&calls](const CustomTransform& t) { calls.push_back("custom " + t.name); };
    return actions;
}

} // namespace scrivet::test
