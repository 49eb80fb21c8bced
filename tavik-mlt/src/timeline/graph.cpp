#include "tavik-mlt/timeline/graph.hpp"

#include "tavik-mlt/src/timeline/abi.hpp"

namespace tavik::mlt::timeline {

Graph::Graph(MltRuntime runtime_handle) : runtime(std::move(runtime_handle)) {
    auto block = library_function<EventsSwitch>(api().library, "mlt_events_block");
    auto unblock = library_function<EventsSwitch>(api().library, "mlt_events_unblock");
    if (block && unblock) {
        events_block = *block;
        events_unblock = *unblock;
    }
}

Graph::~Graph() {
    const MltApi& mlt = api();
    if (tractor != nullptr) mlt.mlt_tractor_close(tractor);
    for (MltTransition transition : transitions) mlt.mlt_transition_close(transition);
    transitions.clear();
    for (MltPlaylist playlist : playlists) mlt.mlt_playlist_close(playlist);
    for (MltProducer producer : producers) mlt.mlt_producer_close(producer);
    for (MltFilter filter : filters) mlt.mlt_filter_close(filter);
    warp_tables.clear();
    for (CompiledTimeline& inner : nested) {
        CompiledTimeline dropped = std::move(inner);
    }
    nested.clear();
    if (profile != nullptr) mlt.mlt_profile_close(profile);
    // Only now, with every MLT object closed, may the sources go.
    source_leases.clear();
}

MltProducer Graph::cached_producer(const live_timing::SharedProducerKey& key) const {
    for (const auto& [cached_key, producer] : producer_cache) {
        if (cached_key == key) return producer;
    }
    return nullptr;
}

std::expected<std::string, MltError> cstring(std::string_view text, std::string_view field) {
    if (text.find('\0') != std::string_view::npos) {
        return std::unexpected(MltError(mlt_error_kind::InvalidString{field}));
    }
    return std::string(text);
}

std::expected<MltPosition, MltError> position(std::uint64_t frame) {
    if (frame > kMltAbiMax) return invalid_timeline(kFramePositionError);
    return static_cast<MltPosition>(frame);
}

Status set_property(const MltApi& api, MltProperties properties, std::string_view name,
                    std::string_view value) {
    auto c_name = cstring(name, "property name");
    if (!c_name) return std::unexpected(std::move(c_name).error());
    auto c_value = cstring(value, "property value");
    if (!c_value) return std::unexpected(std::move(c_value).error());
    if (const int code = api.mlt_properties_set(properties, c_name->c_str(), c_value->c_str());
        code != 0) {
        return operation_failed("properties_set", code);
    }
    return {};
}

Status set_property_int(const MltApi& api, MltProperties properties, std::string_view name,
                        std::int32_t value) {
    auto c_name = cstring(name, "property name");
    if (!c_name) return std::unexpected(std::move(c_name).error());
    if (const int code = api.mlt_properties_set_int(properties, c_name->c_str(), value); code != 0) {
        return operation_failed("properties_set_int", code);
    }
    return {};
}

Status set_property_anim(const MltApi& api, MltProperties properties, const char* name,
                         double value, std::uint64_t frame, MltPosition length,
                         std::uint8_t interpolation) {
    auto at = position(frame);
    if (!at) return std::unexpected(std::move(at).error());
    if (const int code = api.mlt_properties_anim_set_double(properties, name, value, *at, length,
                                                            interpolation);
        code != 0) {
        return operation_failed("properties_anim_set_double", code);
    }
    return {};
}

}  // namespace tavik::mlt::timeline
