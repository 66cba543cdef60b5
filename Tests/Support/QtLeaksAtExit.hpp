#pragma once
// For test programs that run Qt on the X server or talk D-Bus through Qt. Fontconfig keeps its caches
// to the end of the process, and Qt's own threads (its D-Bus connection thread) may still hold their
// data at exit, their stacks cut short inside Qt Core (seen on loaded machines): not ours to free, and
// the leak checker would report them as the program's. Allocations from the tests' own frames are
// still checked; one made under Qt's event loop (a slot, a posted job) is excused with Qt's, so the
// views' own objects are leak-checked by their offscreen tests. Include it from one source only.

extern "C" inline __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libQt6DBus.so\nleak:libQt6Core.so\n";
}
