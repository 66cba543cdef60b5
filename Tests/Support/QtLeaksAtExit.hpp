#pragma once
// For test programs that run Qt on the X server or talk D-Bus through Qt. Fontconfig keeps its caches
// to the end of the process, and Qt's own threads (its D-Bus connection thread) may still hold their
// data at exit, their stacks cut short inside Qt Core (seen on loaded machines): not ours to free, and
// the leak checker would report them as the program's. Objects the tests allocate themselves are
// still checked. Include it from one source of the program only.

extern "C" inline __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libQt6DBus.so\nleak:libQt6Core.so\n";
}
