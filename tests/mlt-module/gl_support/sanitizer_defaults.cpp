// Sanitizer defaults of the GPU back end's test program, read only by
// sanitizer builds. llvmpipe compiles every kernel with LLVM's JIT, whose
// registration of the generated code's unwind tables deadlocks when the slow
// unwinder walks through it: allocation stacks use the fast unwinder. The JIT
// also keeps memory that only "<unknown module>" frames (generated code)
// reach and that LeakSanitizer cannot tell from a leak, so leak detection is
// off in this program only; the module's other test programs keep it. CTest
// sets ASAN_OPTIONS for every test, so the program's tests carry the same
// options in their environment too.

extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=1:detect_leaks=0"; }
