// Sanitizer defaults of the GPU back end's test program, read only by
// sanitizer builds. llvmpipe compiles every kernel with LLVM's JIT, whose
// registration of the generated code's unwind tables deadlocks when the slow
// unwinder walks through it: allocation stacks use the fast unwinder. The
// software driver keeps its screen, its JIT's code and the memory that code
// allocates for the life of the process; none of it is ours to free, so its
// leaks are suppressed by the driver's names. MLT's own start-up is not
// counted where the tests start it (mlt-module/support/uncounted_allocations.hpp),
// and MLT's allocations on behalf of our services are reported. One leak of
// MLT 7.12's avformat producer remains: each graph leaves its decoder
// context allocated, a block the fast unwinder knows only by av_malloc, so
// FFmpeg's allocator is suppressed.

extern "C" const char* __asan_default_options();
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=1"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\n"
           "leak:libavutil.so\n"
           "leak:_dl_init\n"
           "leak:libLLVM\n"
           "leak:libgallium\n";
}
