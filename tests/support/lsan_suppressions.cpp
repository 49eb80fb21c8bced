// Leaks the leak checker must not report in the test program: fontconfig
// keeps caches for the life of the process that it never frees, whichever
// of its users (Pango here) asked first. libgit2 1.5 drops the PCRE2 match
// data of every regular-expression config walk (deleting a branch renames its
// config section through one); PCRE2 has no frame pointers, so the stack
// stops inside it. Read only by sanitizer builds.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libpcre2-8.so\n"; }
