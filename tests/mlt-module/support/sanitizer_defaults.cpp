// Sanitizer defaults of the module's test program, read only by sanitizer
// builds. MLT keeps its repository and the state of the modules it loads
// (and their libraries' static initialisers) for the life of the process;
// none of that is ours to free. Allocation stacks must reach through dlopen
// for the suppressions to recognise module loading, hence the slow unwinder.
// Leaks with our own frames on top are still reported. The sanitizer runtime's
// own thread start reads each thread's attributes through glibc, whose
// affinity extension it never frees (the report's top frame is either
// function, depending on inlining); it names no frame of ours.

extern "C" const char* __asan_default_options();
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libmlt-7.so\n"
           "leak:_dl_init\n"
           "leak:libtbb.so\n"
           "leak:__pthread_attr_extension\n"
           "leak:__pthread_getattr_np\n";
}
