#pragma once
/* The state of the fake libmlt (fake_mlt.c), which tests reach through the
 * loader with fake_mlt_state(). */

#ifdef __cplusplus
extern "C" {
#endif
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
#ifdef __cplusplus
}
#endif
