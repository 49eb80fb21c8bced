#include "tavik-mlt/src/timeline/time_remap.hpp"

#include <cmath>

#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/src/timeline/configured_filter.hpp"
#include "tavik-mlt/src/timeline/source_timing.hpp"

namespace tavik::mlt::timeline {

std::expected<MltProducer, MltError> wrap_timeremap(Graph& graph, MltProducer producer,
                                                    const ClipSpec& clip, std::string_view label,
                                                    bool /*has_audio*/) {
    const MltApi& api = graph.api();
    MltChain chain = api.mlt_chain_init(graph.profile);
    if (chain == nullptr) {
        api.mlt_producer_close(producer);
        return service_failed("producer", "chain", std::string(label));
    }
    api.mlt_chain_set_source(chain, producer);
    api.mlt_producer_close(producer);
    auto* wrapped = reinterpret_cast<MltProducer>(chain);

    MltLink link = with_service_factory_gate([&] { return api.mlt_factory_link("timeremap", nullptr); });
    if (link == nullptr) {
        api.mlt_producer_close(wrapped);
        return service_failed("link", "timeremap", std::string(label));
    }
    const auto fail = [&](MltError error) -> std::expected<MltProducer, MltError> {
        api.mlt_link_close(link);
        api.mlt_producer_close(wrapped);
        return std::unexpected(std::move(error));
    };
    const std::uint64_t end = std::uint64_t{clip.source_in} + clip.duration;
    if (end > UINT32_MAX) return fail(MltError::invalid_timeline("timeremap chain length overflows"));
    auto length = position(end);
    auto in = position(clip.source_in);
    auto out = position(end - 1);
    if (!length) return fail(std::move(length).error());
    if (!in) return fail(std::move(in).error());
    if (!out) return fail(std::move(out).error());
    MltProperties link_properties = api.mlt_producer_properties(reinterpret_cast<MltProducer>(link));
    Status set = set_property_int(api, link_properties, "length", *length);
    if (set) set = set_property_int(api, link_properties, "in", *in);
    if (set) set = set_property_int(api, link_properties, "out", *out);
    if (set) set = set_property(api, link_properties, "image_mode", "nearest");
    if (!set) return fail(std::move(set).error());

    const double offset = clip.source_frame_offset;
    if (!std::isfinite(offset) || std::fabs(offset) > 1.0) {
        return fail(MltError::invalid_timeline(
            "timeremap source frame offset must be finite and within one frame"));
    }
    const double fps = static_cast<double>(graph.frame_rate_num) / graph.frame_rate_den;
    // The map is source time in seconds at each output frame of the clip,
    // counted from the link's in point.
    const AutomationCurve curve{source_timing::timeremap_time_curve(clip, fps)};
    if (auto s = set_automation_property(api, link_properties, "map", curve, clip.duration,
                                         offset / fps);
        !s) {
        return fail(std::move(s).error());
    }
    if (const int code = api.mlt_chain_attach(chain, link); code != 0) {
        return fail(MltError::operation("chain_attach", code));
    }
    api.mlt_link_close(link);  // the chain holds it
    MltProperties chain_properties = api.mlt_producer_properties(wrapped);
    Status chain_set = set_property_int(api, chain_properties, "length", *length);
    if (chain_set) chain_set = set_property_int(api, chain_properties, "out", *out);
    if (!chain_set) {
        api.mlt_producer_close(wrapped);
        return std::unexpected(std::move(chain_set).error());
    }
    return wrapped;
}

}  // namespace tavik::mlt::timeline
