// Sanitizer defaults of the binding's test program, read only by sanitizer
// builds. MLT keeps its repository and the state of the modules it loads
// (and their libraries' static initialisers) for the life of the process;
// none of that is ours to free. Allocation stacks must reach through dlopen
// for the suppressions to recognise module loading, hence the slow unwinder.
// The sanitizer runtime's own thread start reads each thread's attributes
// through glibc, whose affinity extension it never frees. MLT 7.12's avformat
// consumer ends its encoding thread by freeing the output context's memory
// with av_free instead of avformat_free_context, so the streams' codec state,
// the muxer's private data and the output name of every export stay
// allocated; that is inside the module's own thread, which no frame of ours
// reaches (our own libavformat remux runs on the exporting thread).
// fontconfig keeps its configuration and caches for the life of the process
// once anything (the text rasteriser here) has asked it for a font.
// SDL keeps its audio driver state, opened by MLT's sdl2_audio consumer,
// until SDL_Quit, which nothing in the process calls.

extern "C" const char* __asan_default_options();
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libmlt-7.so\n"
           "leak:_dl_init\n"
           "leak:libtbb.so\n"
           "leak:libpulse\n"
           "leak:libmltavformat.so\n"
           "leak:__pthread_attr_extension\n"
           "leak:libfontconfig.so\n"
           "leak:libSDL2\n";
}
