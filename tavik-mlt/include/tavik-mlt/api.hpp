#pragma once
// The MLT function table. tavik does not link against MLT: the library is
// opened at run time and every function the engine uses is bound here by
// name, once per process. All MLT work goes through this table.

#include <cstdarg>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/library.hpp"

// MLT's handle types, declared by their C names so that they stay the same
// types when MLT's own headers are also seen.
struct mlt_repository_s;
struct mlt_properties_s;
struct mlt_profile_s;
struct mlt_service_s;
struct mlt_producer_s;
struct mlt_consumer_s;
struct mlt_filter_s;
struct mlt_transition_s;
struct mlt_link_s;
struct mlt_chain_s;
struct mlt_playlist_s;
struct mlt_tractor_s;
struct mlt_field_s;
struct mlt_frame_s;
struct mlt_event_struct;

namespace tavik::mlt {

using MltRepository = mlt_repository_s*;
using MltProperties = mlt_properties_s*;
using MltProfile = mlt_profile_s*;
using MltService = mlt_service_s*;
using MltProducer = mlt_producer_s*;
using MltConsumer = mlt_consumer_s*;
using MltFilter = mlt_filter_s*;
using MltTransition = mlt_transition_s*;
using MltLink = mlt_link_s*;
using MltChain = mlt_chain_s*;
using MltPlaylist = mlt_playlist_s*;
using MltTractor = mlt_tractor_s*;
using MltField = mlt_field_s*;
using MltFrame = mlt_frame_s*;
// MLT's frame positions and lengths (mlt_position).
using MltPosition = std::int32_t;

// MLT's rectangle value, passed by value: position, size and opacity.
struct MltRect {
    double x;
    double y;
    double w;
    double h;
    double o;
};

// MLT's image and audio format enumerations, keyframe type and the
// destructor and serialiser of data properties, as the C ABI passes them.
using MltImageFormat = int;
using MltAudioFormat = int;
using MltKeyframeType = int;
using MltDestructor = void (*)(void*);
using MltSerialiser = char* (*)(void*, int);

// Image formats the engine asks for.
inline constexpr MltImageFormat kMltImageNone = 0;
inline constexpr MltImageFormat kMltImageRgba = 2;
// Audio formats the engine asks for.
inline constexpr MltAudioFormat kMltAudioF32le = 5;

// The changed MLT build's cancellation-scope swap: installs a scope record
// (or none) and answers the one it replaced.
using CancelSwapFn = const void* (*)(const void* token);

// MLT's event handle, its listener and the one-word event data it passes by
// value; and MLT's log callback.
using MltEvent = mlt_event_struct*;
struct MltEventData {
    void* value;
};
using MltListener = void (*)(MltProperties owner, void* object, MltEventData data);
using MltLogCallback = void (*)(void* service, int level, const char* format, std::va_list args);

// One entry per bound function, in binding order; the names match MLT's.
#define TAVIK_MLT_FUNCTIONS(X)                                                                    \
    X(mlt_factory_init, MltRepository, (const char* directory))                                   \
    X(mlt_factory_close, void, ())                                                                \
    X(mlt_log_set_level, void, (int level))                                                       \
    X(mlt_version_get_major, int, ())                                                             \
    X(mlt_version_get_minor, int, ())                                                             \
    X(mlt_version_get_revision, int, ())                                                          \
    X(mlt_version_get_string, char*, ())                                                          \
    X(mlt_repository_consumers, MltProperties, (MltRepository repository))                        \
    X(mlt_repository_filters, MltProperties, (MltRepository repository))                          \
    X(mlt_repository_links, MltProperties, (MltRepository repository))                            \
    X(mlt_repository_producers, MltProperties, (MltRepository repository))                        \
    X(mlt_repository_transitions, MltProperties, (MltRepository repository))                      \
    X(mlt_properties_count, int, (MltProperties properties))                                      \
    X(mlt_properties_get_name, char*, (MltProperties properties, int index))                      \
    X(mlt_properties_get, char*, (MltProperties properties, const char* name))                    \
    X(mlt_properties_get_data, void*, (MltProperties properties, const char* name, int* size))    \
    X(mlt_profile_init, MltProfile, (const char* name))                                           \
    X(mlt_profile_load_string, MltProfile, (const char* text))                                    \
    X(mlt_profile_fps, double, (MltProfile profile))                                              \
    X(mlt_profile_from_producer, void, (MltProfile profile, MltProducer producer))                \
    X(mlt_profile_close, void, (MltProfile profile))                                              \
    X(mlt_factory_producer, MltProducer, (MltProfile profile, const char* service, const void* resource)) \
    X(mlt_factory_link, MltLink, (const char* service, const void* argument))                     \
    X(mlt_factory_consumer, MltConsumer, (MltProfile profile, const char* service, const void* argument)) \
    X(mlt_factory_filter, MltFilter, (MltProfile profile, const char* service, const void* argument)) \
    X(mlt_factory_transition, MltTransition, (MltProfile profile, const char* service, const void* argument)) \
    X(mlt_producer_service, MltService, (MltProducer producer))                                   \
    X(mlt_service_set_profile, void, (MltService service, MltProfile profile))                    \
    X(mlt_service_cache_set_size, void, (MltService service, const char* name, int size))         \
    X(mlt_producer_properties, MltProperties, (MltProducer producer))                             \
    X(mlt_producer_get_length, MltPosition, (MltProducer producer))                               \
    X(mlt_producer_seek, int, (MltProducer producer, MltPosition position))                       \
    X(mlt_producer_set_in_and_out, int, (MltProducer producer, MltPosition in, MltPosition out))  \
    X(mlt_producer_set_speed, int, (MltProducer producer, double speed))                          \
    X(mlt_producer_attach, int, (MltProducer producer, MltFilter filter))                         \
    X(mlt_producer_detach, int, (MltProducer producer, MltFilter filter))                         \
    X(mlt_producer_close, void, (MltProducer producer))                                           \
    X(mlt_chain_init, MltChain, (MltProfile profile))                                             \
    X(mlt_chain_set_source, void, (MltChain chain, MltProducer source))                           \
    X(mlt_chain_attach, int, (MltChain chain, MltLink link))                                      \
    X(mlt_link_close, void, (MltLink link))                                                       \
    X(mlt_playlist_new, MltPlaylist, (MltProfile profile))                                        \
    X(mlt_playlist_producer, MltProducer, (MltPlaylist playlist))                                 \
    X(mlt_playlist_append_io, int, (MltPlaylist playlist, MltProducer producer, MltPosition in, MltPosition out)) \
    X(mlt_playlist_blank, int, (MltPlaylist playlist, MltPosition length))                        \
    X(mlt_playlist_count, int, (MltPlaylist playlist))                                            \
    X(mlt_playlist_get_clip, MltProducer, (MltPlaylist playlist, int clip))                       \
    X(mlt_playlist_mix, int, (MltPlaylist playlist, int clip, int length, MltTransition transition)) \
    X(mlt_playlist_mix_add, int, (MltPlaylist playlist, int clip, MltTransition transition))      \
    X(mlt_playlist_close, void, (MltPlaylist playlist))                                           \
    X(mlt_tractor_new, MltTractor, ())                                                            \
    X(mlt_tractor_producer, MltProducer, (MltTractor tractor))                                    \
    X(mlt_tractor_set_track, int, (MltTractor tractor, MltProducer producer, int index))          \
    X(mlt_tractor_field, MltField, (MltTractor tractor))                                          \
    X(mlt_tractor_close, void, (MltTractor tractor))                                              \
    X(mlt_transition_properties, MltProperties, (MltTransition transition))                       \
    X(mlt_transition_close, void, (MltTransition transition))                                     \
    X(mlt_field_plant_transition, int, (MltField field, MltTransition transition, int a_track, int b_track)) \
    X(mlt_consumer_properties, MltProperties, (MltConsumer consumer))                             \
    X(mlt_consumer_connect, int, (MltConsumer consumer, MltService producer))                     \
    X(mlt_consumer_start, int, (MltConsumer consumer))                                            \
    X(mlt_consumer_stop, int, (MltConsumer consumer))                                             \
    X(mlt_consumer_purge, void, (MltConsumer consumer))                                           \
    X(mlt_consumer_is_stopped, int, (MltConsumer consumer))                                       \
    X(mlt_consumer_position, MltPosition, (MltConsumer consumer))                                 \
    X(mlt_consumer_close, void, (MltConsumer consumer))                                           \
    X(mlt_service_get_frame, int, (MltService service, MltFrame* frame, int index))               \
    X(mlt_frame_get_image, int, (MltFrame frame, std::uint8_t** buffer, MltImageFormat* format, int* width, int* height, int writable)) \
    X(mlt_frame_get_audio, int, (MltFrame frame, void** buffer, MltAudioFormat* format, int* frequency, int* channels, int* samples)) \
    X(mlt_frame_get_position, MltPosition, (MltFrame frame))                                      \
    X(mlt_frame_properties, MltProperties, (MltFrame frame))                                      \
    X(mlt_frame_close, void, (MltFrame frame))                                                    \
    X(mlt_audio_calculate_frame_samples, int, (float fps, int frequency, std::int64_t position))  \
    X(mlt_audio_calculate_samples_to_position, std::int64_t, (float fps, int frequency, std::int64_t position)) \
    X(mlt_filter_properties, MltProperties, (MltFilter filter))                                   \
    X(mlt_filter_close, void, (MltFilter filter))                                                 \
    X(mlt_properties_set, int, (MltProperties properties, const char* name, const char* value))   \
    X(mlt_properties_set_int, int, (MltProperties properties, const char* name, int value))       \
    X(mlt_properties_set_data, int, (MltProperties properties, const char* name, void* value, int size, MltDestructor destructor, MltSerialiser serialiser)) \
    X(mlt_properties_get_double, double, (MltProperties properties, const char* name))            \
    X(mlt_properties_anim_set_double, int, (MltProperties properties, const char* name, double value, int position, int length, MltKeyframeType type)) \
    X(mlt_properties_anim_set_rect, int, (MltProperties properties, const char* name, MltRect value, int position, int length, MltKeyframeType type))

// The number of required functions in the table.
inline constexpr int kMltRequiredFunctionCount = [] {
    int count = 0;
#define TAVIK_MLT_COUNT(name, result, params) ++count;
    TAVIK_MLT_FUNCTIONS(TAVIK_MLT_COUNT)
#undef TAVIK_MLT_COUNT
    return count;
}();
static_assert(kMltRequiredFunctionCount == 82);

// Resolves one symbol name to an address, or the loader's error. The loader
// normally; tests count the lookups through it.
using SymbolLookup = std::function<std::expected<void*, LoaderError>(const char* name)>;

// The bound function table with the library it came from. Immutable once
// built; any thread may call through it. Moving it keeps the library open.
struct MltApi {
#define TAVIK_MLT_MEMBER(name, result, params) result(*name) params = nullptr;
    TAVIK_MLT_FUNCTIONS(TAVIK_MLT_MEMBER)
#undef TAVIK_MLT_MEMBER

    DynamicLibrary library;
    // Present only with the changed MLT build's cancellation, version 1.
    CancelSwapFn cancel_swap = nullptr;
    // Bound when the library has them (Debian's does); the export watches
    // its consumer's fatal errors and messages through them.
    MltEvent (*mlt_events_listen)(MltProperties properties, void* object, const char* id,
                                  MltListener listener) = nullptr;
    void (*mlt_log_set_callback)(MltLogCallback callback) = nullptr;
    int (*mlt_log_get_level)() = nullptr;

    // Binds the table from `library`, which it then owns; on failure the
    // library is closed before returning.
    static std::expected<MltApi, MltError> load(DynamicLibrary library);
    // As load, looking every name up through `lookup`.
    static std::expected<MltApi, MltError> load_with(DynamicLibrary library,
                                                     const SymbolLookup& lookup);

private:
    static std::expected<MltApi, MltError> bind(const SymbolLookup& lookup);
};

// Opens the library at `path` with lazy binding and local symbols.
std::expected<DynamicLibrary, MltError> load_library_at(const std::filesystem::path& path);

// One function's address by name, or MissingSymbol.
std::expected<void*, MltError> load_symbol(const DynamicLibrary& library, const char* name);

// Where the MLT library is looked for when none is configured: beside an
// installed executable (<prefix>/bin/tavik-app → <prefix>/lib/), then the
// loader's search path. `executable` is the running program's path, when
// known.
std::vector<std::filesystem::path> library_candidates(
    const std::optional<std::filesystem::path>& executable);

// The first of `candidates` that opens, or LibraryNotFound listing each
// attempt with its error.
std::expected<DynamicLibrary, MltError> open_first_library(
    const std::vector<std::filesystem::path>& candidates);

// Opens the configured library, or the first candidate that opens. A
// configured path is the only one tried and its error is returned as it is.
std::expected<DynamicLibrary, MltError> locate_library(
    const std::optional<std::filesystem::path>& configured,
    const std::optional<std::filesystem::path>& executable);

// The running program's path, when the system tells it.
std::optional<std::filesystem::path> current_executable();

}  // namespace tavik::mlt
