#pragma once
// For test programs that talk D-Bus through Qt: Qt's D-Bus thread may still hold an object of its own
// at exit (its stack ends inside Qt), which the leak checker would report as the program's.
// Include it from one source of the program only.

extern "C" inline __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libQt6DBus.so\nleak:libQt6Core.so\n";
}
