// Sanitizer defaults of the GPU back end's test program, read only by
// sanitizer builds. llvmpipe compiles every kernel with LLVM's JIT, whose
// registration of the generated code's unwind tables deadlocks when the slow
// unwinder walks through it: allocation stacks use the fast unwinder. The
// software driver keeps its screen, its JIT's code and the memory that code
// allocates for the life of the process; none of it is ours to free, so its
// leaks are suppressed by the driver's name. Code the JIT generated has no
// module, and the fast unwinder ends there: a block it reallocated is known
// only by the allocator's frame. MLT keeps its repository and the modules it
// loaded, as in the module's other test program; so do FFmpeg's libraries
// under MLT's producers, whose allocations the fast unwinder follows no
// further than av_malloc. Blocks that generated code allocated with calloc
// are known only by the allocator's frame, as for realloc.

extern "C" const char* __asan_default_options();
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=1"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\n"
           "leak:__interceptor_realloc\n"
           "leak:__interceptor_calloc\n"
           "leak:libavutil.so\n"
           "leak:libmlt-7.so\n"
           "leak:_dl_init\n"
           "leak:libLLVM\n"
           "leak:libgallium\n";
}
