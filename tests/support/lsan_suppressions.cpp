// Leaks the leak checker must not report in the test program: fontconfig
// keeps caches for the life of the process that it never frees, whichever
// of its users (Pango here) asked first. Read only by sanitizer builds.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
