#include "effect_filters/effect_range.hpp"

#include <iterator>
#include <utility>

#include "effect_filters/frame_time.hpp"

namespace tavik::mlt_engine::compiler {

namespace vf = mlt::timeline::video_filter;

CompileResult<EffectWindow> compile_effect_window(const std::optional<types::EffectTimeRange>& range,
                                                  const EffectHostTiming& host, std::string_view label) {
    if (!range) return EffectWindow{std::nullopt, host, 0};
    const auto start = time_to_frame(range->start, host.frame_rate_num, host.frame_rate_den,
                                     "video effect range start");
    if (!start) return std::unexpected(start.error());
    const auto end = time_to_frame(range->end, host.frame_rate_num, host.frame_rate_den, "video effect range end");
    if (!end) return std::unexpected(end.error());
    if (*end <= *start || *end > host.length_frames) return unsupported<EffectWindow>("video effect range", label);
    const std::uint32_t length = *end - *start;
    return EffectWindow{EffectScope{*start, length}, EffectHostTiming{host.frame_rate_num, host.frame_rate_den, length},
                        *start};
}

void scope_new_filters(std::vector<mlt::timeline::VideoFilterSpec>& filters, std::size_t first_new,
                       const EffectWindow& window) {
    if (!window.scope || first_new >= filters.size()) return;
    std::vector<mlt::timeline::VideoFilterSpec> fresh(std::make_move_iterator(filters.begin() + first_new),
                                                      std::make_move_iterator(filters.end()));
    filters.erase(filters.begin() + first_new, filters.end());
    for (auto& filter : fresh) {
        filters.emplace_back(vf::Ranged{window.scope->start, window.scope->length, std::move(filter)});
    }
}

}  // namespace tavik::mlt_engine::compiler
