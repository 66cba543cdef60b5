#pragma once
// The GTK 3 test window of the insertion tests (Support/InsertionTestWindow/gtk_test_window.py): the
// Qt test window's protocol (Support/InsertionTestWindow.hpp) with an entry and a text view, opened
// through TestWindowProcess.

#include "Support/InsertionDesktop.hpp"

#include <optional>
#include <string>

namespace scrivet::testing {

// The window runs in the system's Python, whose GTK bindings it needs: its program and its arguments.
inline const QString gtkTestWindowProgram = SCRIVET_SYSTEM_PYTHON;
inline QStringList gtkTestWindowArguments(const QStringList& arguments) {
    return QStringList{SCRIVET_GTK_TEST_WINDOW} + arguments;
}
// Why GTK 3 cannot be loaded here (its bindings or typelibs are not installed), or nothing when it can.
// A window that fails otherwise is the test's failure, not a reason to skip.
inline std::optional<std::string> gtkCannotBeLoaded(RunLoop& mainQueue) {
    const ToolRun check = runTool(mainQueue, gtkTestWindowProgram, gtkTestWindowArguments({"--check"}));
    if (check.exitCode == 1 && check.output.starts_with("GTK 3 cannot be loaded")) return check.output;
    return std::nullopt;
}

} // namespace scrivet::testing
