#pragma once
// A small Qt window with the fields text insertion meets (a line edit, a multi-line text edit and a
// password field), for the desktop tests and benchmarks of insertion.
//
// Arguments: --focus line|text|password  the field that takes the focus
//            --text TEXT                  the focused field's text (the caret at its end)
//            --select-all                 select the focused field's text
//            --own-clipboard              put a text and a PNG image on the clipboard first
//            --image-bytes N              that image padded to N bytes
//            --echo                       print "changed <monotonic ns> <text>" at each change of the line
// Prints "ready <pid>" once the window is active and the field has the focus. Reads commands from
// stdin ("own": take the clipboard again, answered by "owned"; "focus line|text|password": move the
// focus, answered by "focused" once the field has it); exits when stdin closes.

namespace scrivet::testing {

// The text that --own-clipboard offers beside its PNG image (a 2x2 picture).
inline constexpr const char* testWindowClipboardText = "the user's clipboard";

int runInsertionTestWindow(int argc, char** argv);

} // namespace scrivet::testing
