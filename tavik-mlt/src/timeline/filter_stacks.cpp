#include "tavik-mlt/src/timeline/filter_stacks.hpp"

#include <algorithm>

#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/src/timeline/configured_filter.hpp"
#include "tavik-mlt/src/timeline/owned_compositor.hpp"
#include "tavik-mlt/src/timeline/pipeline_stages.hpp"
#include "tavik-mlt/src/timeline/video_filters.hpp"

namespace tavik::mlt::timeline {

namespace vf = video_filter;

namespace {

bool is_input_lut(const VideoFilterSpec& filter) {
    return filter.is<vf::InputLut1d>() || filter.is<vf::InputLut3d>();
}

bool needs_input_stage(const Graph& graph, const std::optional<InputColorSpec>& input, bool skip) {
    if (skip) return false;
    if (graph.output_linear) return true;
    return input && (input->source_primaries != 0 || input->source_transfer != 0);
}

// Where the input stage goes: before the first filter that is not an input
// LUT, else after all of them.
std::size_t input_stage_index(const std::vector<VideoFilterSpec>& filters) {
    const auto first = std::ranges::find_if_not(filters, is_input_lut);
    return static_cast<std::size_t>(first - filters.begin());
}

MltProducer as_producer(MltChain chain) { return reinterpret_cast<MltProducer>(chain); }
MltProducer as_producer(MltLink link) { return reinterpret_cast<MltProducer>(link); }

// Wraps `current` (consumed) in a chain whose posterize link runs over the
// stack's range. On failure the chain, or `current` before it exists, is
// closed.
std::expected<MltProducer, MltError> wrap_posterize(Graph& graph, MltProducer current,
                                                    const VideoFilterSpec& filter,
                                                    std::uint32_t start, std::uint32_t length,
                                                    std::string_view label) {
    const MltApi& api = graph.api();
    MltChain chain = api.mlt_chain_init(graph.profile);
    if (chain == nullptr) {
        api.mlt_producer_close(current);
        return service_failed("producer", "chain", std::string(label));
    }
    api.mlt_chain_set_source(chain, current);
    api.mlt_producer_close(current);
    MltProducer wrapped = as_producer(chain);
    const auto fail = [&](std::unexpected<MltError> error) -> std::expected<MltProducer, MltError> {
        api.mlt_producer_close(wrapped);
        return error;
    };
    MltLink link = with_service_factory_gate(
        [&] { return api.mlt_factory_link("tavik.posterize_time", nullptr); });
    if (link == nullptr) return fail(service_failed("link", "tavik.posterize_time", std::string(label)));
    const auto fail_with_link = [&](std::unexpected<MltError> error) {
        api.mlt_link_close(link);
        return fail(std::move(error));
    };
    const std::uint64_t end = std::uint64_t{start} + length;
    if (end > UINT32_MAX) return fail_with_link(invalid_timeline("Posterize Time chain length overflows"));

    const auto* ranged = filter.as<vf::Ranged>();
    const auto& posterize = ranged ? std::get<vf::PosterizeTime>(ranged->filter->kind)
                                   : std::get<vf::PosterizeTime>(filter.kind);
    MltProperties link_properties = api.mlt_producer_properties(as_producer(link));
    const auto set_position = [&](std::string_view name, std::uint64_t value) -> Status {
        auto at = position(value);
        if (!at) return std::unexpected(std::move(at).error());
        return set_property_int(api, link_properties, name, *at);
    };
    Status set = set_position("length", end);
    if (set && end != 0) set = set_position("in", start);
    if (set && end != 0) set = set_position("out", end - 1);
    if (set) set = set_property(api, link_properties, "frame_rate", decimal_text(posterize.frame_rate));
    if (set) set = set_position("start", ranged ? ranged->start : 0);
    if (set) set = set_position("duration", ranged ? ranged->duration : length);
    if (!set) return fail_with_link(std::unexpected(std::move(set).error()));
    if (const int code = api.mlt_chain_attach(chain, link); code != 0) {
        return fail_with_link(operation_failed("chain_attach", code));
    }
    api.mlt_link_close(link);  // the chain holds it
    MltProperties chain_properties = api.mlt_producer_properties(wrapped);
    auto chain_length = position(end);
    if (!chain_length) return fail(std::unexpected(std::move(chain_length).error()));
    if (auto s = set_property_int(api, chain_properties, "length", *chain_length); !s) {
        return fail(std::unexpected(std::move(s).error()));
    }
    if (end != 0) {
        if (auto s = set_property_int(api, chain_properties, "out", *chain_length - 1); !s) {
            return fail(std::unexpected(std::move(s).error()));
        }
    }
    return wrapped;
}

}  // namespace

Status attach_video_filter_stack(Graph& graph, MltProducer producer,
                                 const std::vector<VideoFilterSpec>& filters, std::uint32_t start,
                                 std::uint32_t length, const std::optional<InputColorSpec>& input,
                                 bool skip_input_color) {
    const bool input_stage = needs_input_stage(graph, input, skip_input_color);
    const std::size_t stage_at = input_stage_index(filters);
    for (std::size_t i = 0; i <= filters.size(); ++i) {
        if (input_stage && i == stage_at) {
            if (auto s = attach_input_color_filter(graph, producer, input, start, length); !s) return s;
        }
        if (i == filters.size()) break;
        if (auto s = attach_video_filter(graph, producer, filters[i], start, length); !s) return s;
    }
    return {};
}

Status attach_working_video_filter_stack(Graph& graph, MltProducer producer,
                                         const std::vector<VideoFilterSpec>& filters,
                                         std::uint32_t length) {
    for (const VideoFilterSpec& filter : filters) {
        if (auto s = attach_video_filter(graph, producer, filter, 0, length); !s) return s;
    }
    return {};
}

std::expected<MltProducer, MltError> wrap_video_filter_stack(
    Graph& graph, MltProducer producer, const std::vector<VideoFilterSpec>& filters,
    std::uint32_t start, std::uint32_t length, const std::optional<InputColorSpec>& input,
    bool skip_input_color, std::string_view clip_label) {
    const bool input_stage = needs_input_stage(graph, input, skip_input_color);
    const std::size_t stage_at = input_stage_index(filters);
    MltProducer current = producer;
    const auto fail = [&](MltError error) -> std::expected<MltProducer, MltError> {
        graph.api().mlt_producer_close(current);
        return std::unexpected(std::move(error));
    };
    for (std::size_t i = 0; i <= filters.size(); ++i) {
        if (input_stage && i == stage_at) {
            if (auto s = attach_input_color_filter(graph, current, input, start, length); !s) {
                return fail(std::move(s).error());
            }
        }
        if (i == filters.size()) break;
        if (is_posterize_time(filters[i])) {
            auto wrapped = wrap_posterize(graph, current, filters[i], start, length, clip_label);
            if (!wrapped) return wrapped;  // `current` was closed there
            current = *wrapped;
            continue;
        }
        if (auto s = attach_video_filter(graph, current, filters[i], start, length); !s) {
            return fail(std::move(s).error());
        }
    }
    return current;
}

Status attach_masked_video_filter_stack(Graph& graph, MltProducer producer, const ClipSpec& clip,
                                        const ColorMaskSpec& mask,
                                        const std::optional<InputColorSpec>& input,
                                        bool skip_input_color) {
    FilterRequest snapshot{"tavik.adjustment_source", "colour mask ungraded snapshot", {}, {}};
    snapshot.start = clip.source_in;
    snapshot.length = clip.duration;
    if (auto s = attach_configured_filter(graph, producer, snapshot); !s) return s;

    const std::size_t graded = static_cast<std::size_t>(
        std::min<std::uint64_t>(mask.graded_filter_count, clip.video_filters.size()));
    const std::vector<VideoFilterSpec> inside(clip.video_filters.begin(),
                                              clip.video_filters.begin() + static_cast<std::ptrdiff_t>(graded));
    const std::vector<VideoFilterSpec> outside(clip.video_filters.begin() + static_cast<std::ptrdiff_t>(graded),
                                               clip.video_filters.end());
    if (auto s = attach_video_filter_stack(graph, producer, inside, clip.source_in, clip.duration,
                                           input, skip_input_color);
        !s) {
        return s;
    }

    if (mask.frames.size() > UINT32_MAX) {
        return invalid_timeline("colour mask snapshot count exceeds the ABI");
    }
    if (mask.frames.size() > kMltAbiMax || mask.reference_width > kMltAbiMax ||
        mask.reference_height > kMltAbiMax) {
        return invalid_timeline(kFramePositionError);
    }
    FilterRequest mix{"tavik.adjustment_mix",
                      "colour mask mix",
                      {{"blend_mode", 0},
                       {"mask_frame_count", static_cast<std::int32_t>(mask.frames.size())},
                       {"mask_reference_width", static_cast<std::int32_t>(mask.reference_width)},
                       {"mask_reference_height", static_cast<std::int32_t>(mask.reference_height)}},
                      {{"opacity", "1"}}};
    for (std::size_t k = 0; k < mask.frames.size(); ++k) {
        mix.texts.emplace_back("mask_frame_" + std::to_string(k),
                               owned_compositor::encode_video_mask_frame(mask.frames[k]));
    }
    mix.start = clip.source_in;
    mix.length = clip.duration;
    if (auto s = attach_configured_filter(graph, producer, mix); !s) return s;

    return attach_video_filter_stack(graph, producer, outside, clip.source_in, clip.duration, input,
                                     true);
}

Status configure_track_matte(Graph& graph, MltFilter filter, std::uint32_t first, std::uint32_t last,
                             std::uint8_t mode, bool reverse, std::uint32_t matte_frame,
                             MltProducer matte_producer, MltProducer clip_producer) {
    const MltApi& api = graph.api();
    MltProperties properties = api.mlt_filter_properties(filter);
    const std::pair<const char*, std::uint64_t> integers[] = {
        {"in", first}, {"out", last}, {"mode", mode}, {"reverse", reverse ? 1 : 0},
        {"timeline_offset", matte_frame}};
    for (const auto& [name, value] : integers) {
        auto at = position(value);
        if (!at) return std::unexpected(std::move(at).error());
        if (const int code = api.mlt_properties_set_int(properties, name, *at); code != 0) {
            return operation_failed("properties_set_int", code);
        }
    }
    if (const int code = api.mlt_properties_set_data(properties, "tavik.matte_producer",
                                                     matte_producer, 0, nullptr, nullptr);
        code != 0) {
        return operation_failed("properties_set_data", code);
    }
    if (const int code = api.mlt_producer_attach(clip_producer, filter); code != 0) {
        return operation_failed("producer_attach", code);
    }
    return {};
}

}  // namespace tavik::mlt::timeline
