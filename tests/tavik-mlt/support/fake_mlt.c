/* A stand-in for libmlt-7 that exports the names the binding looks up, in
 * variants: with the changed build's cancellation (version FAKE_CANCEL_VERSION,
 * none when it is 0) and with or without mlt_playlist_mix_add. It answers the
 * calls of the runtime's start-up from state the tests set through the
 * fake_mlt_* controls. */

#include <stdlib.h>
#include <string.h>

#include "fake_mlt.h"

#ifndef FAKE_CANCEL_VERSION
#define FAKE_CANCEL_VERSION 1
#endif
#ifndef FAKE_HAS_MIX_ADD
#define FAKE_HAS_MIX_ADD 1
#endif

#define EXPORT __attribute__((visibility("default")))

enum { KIND_CONSUMER, KIND_FILTER, KIND_LINK, KIND_PRODUCER, KIND_TRANSITION, KIND_COUNT };

struct fake_names {
    int count;
    char* names[512];
};


static struct fake_names g_names[KIND_COUNT];
static struct fake_state g_state = {7, 12, 0, "7.12.0", -1, 0, 0, "", 0, 0, 0};
static int g_repository_handle;

EXPORT struct fake_state* fake_mlt_state(void) { return &g_state; }

EXPORT void fake_mlt_reset(void) {
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        for (int i = 0; i < g_names[kind].count; ++i) free(g_names[kind].names[i]);
        g_names[kind].count = 0;
    }
    struct fake_state fresh = {7, 12, 0, "7.12.0", -1, 0, 0, "", 0, 0, 0};
    g_state = fresh;
}

EXPORT void fake_mlt_set_version(int major, int minor, int revision, const char* text) {
    g_state.major = major;
    g_state.minor = minor;
    g_state.revision = revision;
    g_state.version = text;
}

/* Offers one service; `kind` is 0 consumer, 1 filter, 2 link, 3 producer,
 * 4 transition. */
EXPORT void fake_mlt_offer(int kind, const char* name) {
    struct fake_names* names = &g_names[kind];
    if (names->count < 512) names->names[names->count++] = strdup(name);
}

/* Startup calls. */
EXPORT void* mlt_factory_init(const char* directory) {
    ++g_state.factory_init_calls;
    g_state.repository_was_null = directory == NULL;
    if (directory != NULL) {
        strncpy(g_state.repository, directory, sizeof g_state.repository - 1);
    }
    return &g_repository_handle;
}
EXPORT void mlt_factory_close(void) { ++g_state.factory_close_calls; }
EXPORT void mlt_log_set_level(int level) { g_state.log_level = level; }
EXPORT int mlt_version_get_major(void) { return g_state.major; }
EXPORT int mlt_version_get_minor(void) { return g_state.minor; }
EXPORT int mlt_version_get_revision(void) { return g_state.revision; }
EXPORT const char* mlt_version_get_string(void) { return g_state.version; }
EXPORT void* mlt_repository_consumers(void* r) { (void)r; return &g_names[KIND_CONSUMER]; }
EXPORT void* mlt_repository_filters(void* r) { (void)r; return &g_names[KIND_FILTER]; }
EXPORT void* mlt_repository_links(void* r) { (void)r; return &g_names[KIND_LINK]; }
EXPORT void* mlt_repository_producers(void* r) { (void)r; return &g_names[KIND_PRODUCER]; }
EXPORT void* mlt_repository_transitions(void* r) { (void)r; return &g_names[KIND_TRANSITION]; }
EXPORT int mlt_properties_count(struct fake_names* names) { return names->count; }
EXPORT const char* mlt_properties_get_name(struct fake_names* names, int index) {
    return index >= 0 && index < names->count ? names->names[index] : NULL;
}

#if FAKE_CANCEL_VERSION != 0
EXPORT int mlt_tavik_cancel_version(void) { return FAKE_CANCEL_VERSION; }
EXPORT const void* mlt_tavik_cancel_swap(const void* token) {
    const void* previous = g_state.installed_token;
    g_state.installed_token = token;
    ++g_state.cancel_swap_calls;
    return previous;
}
#endif

/* The rest of the table: present by name only; never called by the tests. */
#define STUB(name) EXPORT void name(void) {}
STUB(mlt_properties_get)
STUB(mlt_properties_get_data)
STUB(mlt_profile_init)
STUB(mlt_profile_load_string)
STUB(mlt_profile_fps)
STUB(mlt_profile_from_producer)
STUB(mlt_profile_close)
STUB(mlt_factory_producer)
STUB(mlt_factory_link)
STUB(mlt_factory_consumer)
STUB(mlt_factory_filter)
STUB(mlt_factory_transition)
STUB(mlt_producer_service)
STUB(mlt_service_set_profile)
STUB(mlt_service_cache_set_size)
STUB(mlt_producer_properties)
STUB(mlt_producer_get_length)
STUB(mlt_producer_seek)
STUB(mlt_producer_set_in_and_out)
STUB(mlt_producer_set_speed)
STUB(mlt_producer_attach)
STUB(mlt_producer_detach)
STUB(mlt_producer_close)
STUB(mlt_chain_init)
STUB(mlt_chain_set_source)
STUB(mlt_chain_attach)
STUB(mlt_link_close)
STUB(mlt_playlist_new)
STUB(mlt_playlist_producer)
STUB(mlt_playlist_append_io)
STUB(mlt_playlist_blank)
STUB(mlt_playlist_count)
STUB(mlt_playlist_get_clip)
STUB(mlt_playlist_mix)
#if FAKE_HAS_MIX_ADD
STUB(mlt_playlist_mix_add)
#endif
STUB(mlt_playlist_close)
STUB(mlt_tractor_new)
STUB(mlt_tractor_producer)
STUB(mlt_tractor_set_track)
STUB(mlt_tractor_field)
STUB(mlt_tractor_close)
STUB(mlt_transition_properties)
STUB(mlt_transition_close)
STUB(mlt_field_plant_transition)
STUB(mlt_consumer_properties)
STUB(mlt_consumer_connect)
STUB(mlt_consumer_start)
STUB(mlt_consumer_stop)
STUB(mlt_consumer_purge)
STUB(mlt_consumer_is_stopped)
STUB(mlt_consumer_position)
STUB(mlt_consumer_close)
STUB(mlt_service_get_frame)
STUB(mlt_frame_get_image)
STUB(mlt_frame_get_audio)
STUB(mlt_frame_get_position)
STUB(mlt_frame_properties)
STUB(mlt_frame_close)
STUB(mlt_audio_calculate_frame_samples)
STUB(mlt_audio_calculate_samples_to_position)
STUB(mlt_filter_properties)
STUB(mlt_filter_close)
STUB(mlt_properties_set)
STUB(mlt_properties_set_int)
STUB(mlt_properties_set_data)
STUB(mlt_properties_get_double)
STUB(mlt_properties_anim_set_double)
STUB(mlt_properties_anim_set_rect)
