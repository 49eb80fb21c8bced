#pragma once
// The controls of the fake libmlt (fake_mlt.c), reached through the loader.

extern "C" {
struct fake_state {
    int major, minor, revision;
    const char* version;
    int log_level;
    int factory_init_calls;
    int factory_close_calls;
    char repository[4096];
    int repository_was_null;
    int cancel_swap_calls;
    const void* installed_token;
};
}
