#pragma once
// The status menu written out one line per item, so a table can say what a menu holds: "---" for a
// separator, then the title, and in brackets the action, the represented object, "on"/"off" for a
// check mark, "disabled", and the key equivalent as the user reads it ("Ctrl+Q"); a submenu's items
// follow indented by two spaces.

#include "ScrivetMac/Tray/StatusMenuModel.hpp"

#include <string>
#include <vector>

namespace scrivet::testsupport {

inline void outlineInto(std::vector<std::string>& lines, const std::vector<StatusMenuItem>& items,
                        const std::string& indent) {
    for (const auto& item : items) {
        if (item.isSeparator) {
            lines.push_back(indent + "---");
            continue;
        }
        std::string line = indent + item.title;
        std::string marks;
        const auto add = [&marks](const std::string& mark) { marks += (marks.empty() ? "" : " ") + mark; };
        if (item.action != StatusMenuAction::none) add(std::string(toRaw(item.action)));
        if (!item.representedObject.empty()) add(item.representedObject);
        if (item.checkable) add(item.checked ? "on" : "off");
        if (!item.enabled) add("disabled");
        if (!item.keyEquivalent.empty()) add(KeyLabels::commandKeyText(item.keyEquivalent));
        if (!marks.empty()) line += " [" + marks + "]";
        lines.push_back(line);
        outlineInto(lines, item.submenu, indent + "  ");
    }
}

inline std::vector<std::string> outline(const std::vector<StatusMenuItem>& items) {
    std::vector<std::string> lines;
    outlineInto(lines, items, "");
    return lines;
}

} // namespace scrivet::testsupport
