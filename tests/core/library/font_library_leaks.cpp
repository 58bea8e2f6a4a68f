// The font libraries keep process-wide caches that they never free; the leak checker is told to
// look past them (our own allocations are still checked).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libharfbuzz.so\n";
}
