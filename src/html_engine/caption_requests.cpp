// Which captions a frame shows and the JSON state the caption page paints
// them from.

#include <algorithm>
#include <compare>
#include <limits>

#include "fonts/html.hpp"
#include "html_engine/caption_page.hpp"
#include "types/caption/inline/fade.hpp"
#include "types/caption/inline/karaoke.hpp"
#include "types/caption/inline/transform_timing.hpp"
#include "types/caption/projection/projection.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"
#include "utils/text.hpp"

namespace tavik::html_engine::captions {

namespace {

struct PageState {
    std::uint64_t font_catalog_revision = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t sequence_width = 0;
    std::uint32_t sequence_height = 0;
    std::vector<CaptionPaint> captions;
};

}  // namespace

}  // namespace tavik::html_engine::captions

template <>
struct tavik::json::Codec<tavik::html_engine::captions::CaptionPaint>
    : tavik::json::Record<tavik::html_engine::captions::CaptionPaint, "CaptionPaint"> {
    using P = tavik::html_engine::captions::CaptionPaint;
    static constexpr auto fields = std::tuple{
        field<"clip">(&P::clip),
        field<"local">(&P::local),
    };
};

template <>
struct tavik::json::Codec<tavik::html_engine::captions::PageState>
    : tavik::json::Record<tavik::html_engine::captions::PageState, "CaptionPageState"> {
    using S = tavik::html_engine::captions::PageState;
    static constexpr auto fields = std::tuple{
        field<"fontCatalogRevision">(&S::font_catalog_revision),
        field<"width">(&S::width),
        field<"height">(&S::height),
        field<"sequenceWidth">(&S::sequence_width),
        field<"sequenceHeight">(&S::sequence_height),
        field<"captions">(&S::captions),
    };
};

namespace tavik::html_engine::captions {

namespace {

namespace caption = types::caption;

using I128 = __int128;

I128 floor_div(I128 a, I128 b) {
    I128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::optional<std::int64_t> index_of(const types::Time& t, std::uint32_t num, std::uint32_t den) {
    return frame_index(t.num, t.den, num, den);
}

double elapsed_secs(std::int64_t frame, std::int64_t start, std::uint32_t num, std::uint32_t den) {
    if (num == 0) return 0;
    return static_cast<double>(frame - start) * static_cast<double>(den) / static_cast<double>(num);
}

// Only a caption that moves keeps its elapsed time.
void normalise(CaptionPaint& paint) {
    bool moves = false;
    if (const auto* keyed = std::get_if<types::Animated<types::Position>>(&paint.clip.position)) {
        moves = keyed->keyframes.size() >= 2;
    }
    if (const auto& motion = paint.clip.motion; motion && (motion->enter || motion->emphasis || motion->exit)) {
        moves = true;
    }
    if (!moves) paint.local = 0;
}

template <class Visit>
void each_track_caption(const types::Sequence& sequence, std::uint32_t num, std::uint32_t den, Visit&& visit) {
    for (const auto& track : sequence.tracks) {
        if (!track.is_visible || track.track_type == types::TrackType::Audio) continue;
        for (const auto& item : track.clips) {
            const auto* clip = item.get_if<types::clip::CaptionClip>();
            if (clip == nullptr) continue;
            const auto in = index_of(clip->timeline_in, num, den);
            const auto out = index_of(clip->timeline_out, num, den);
            if (!in || !out || !(*in < *out)) continue;
            visit(*clip, *in, *out);
        }
    }
}

// The active document's active file, when the sequence has one.
struct ActiveFile {
    const caption::CaptionDocument* document = nullptr;
    const caption::CaptionFile* file = nullptr;
};

ActiveFile active_file(const types::Sequence& sequence) {
    if (!sequence.active_caption_document_id) return {};
    for (const auto& document : sequence.caption_documents) {
        if (document.id != *sequence.active_caption_document_id) continue;
        if (const caption::CaptionFile* file = document.active_file()) return {&document, file};
        return {};
    }
    return {};
}

struct ShownCue {
    const caption::CaptionCue* cue;
    std::int64_t start;
    std::int64_t end;
};

// A cue that may show at all: dialogue with text, a positive span of at
// least one frame.
std::optional<ShownCue> showable(const caption::CaptionCue& cue, std::uint32_t num, std::uint32_t den) {
    if (!cue.is_dialogue || utils::trim_unicode_space(cue.text).empty()) return std::nullopt;
    if (!(cue.end.to_seconds() > cue.start.to_seconds())) return std::nullopt;
    const auto start = index_of(cue.start, num, den);
    const auto end = index_of(cue.end, num, den);
    if (!start || !end || !(*start < *end)) return std::nullopt;
    return ShownCue{&cue, *start, *end};
}

}  // namespace

std::optional<std::int64_t> frame_index(std::int64_t v, std::uint32_t s, std::uint32_t num, std::uint32_t den) {
    const I128 scale = I128(s) * I128(den);
    if (scale == 0) return std::nullopt;
    const I128 frames = floor_div(I128(v) * I128(num) + scale / 2, scale);
    if (frames > I128(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
    if (frames < I128(std::numeric_limits<std::int64_t>::min())) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(frames);
}

std::vector<CaptionPaint> captions_on_frame(const types::Sequence& sequence, std::uint32_t num, std::uint32_t den,
                                            std::int64_t f) {
    std::vector<CaptionPaint> out;
    each_track_caption(sequence, num, den, [&](const types::clip::CaptionClip& clip, std::int64_t in, std::int64_t end) {
        if (!(in <= f && f < end)) return;
        CaptionPaint paint{clip, elapsed_secs(f, in, num, den)};
        normalise(paint);
        out.push_back(std::move(paint));
    });

    const ActiveFile active = active_file(sequence);
    if (active.file == nullptr) return out;
    const caption::CaptionFile& file = *active.file;
    std::vector<const caption::CaptionLayer*> layers;
    for (const auto& layer : file.layers) {
        if (layer.visible) layers.push_back(&layer);
    }
    std::ranges::stable_sort(layers, {}, &caption::CaptionLayer::z_index);
    const std::span<const caption::CaptionStyle> file_styles =
        file.styles ? std::span<const caption::CaptionStyle>(*file.styles) : std::span<const caption::CaptionStyle>();
    const std::span<const caption::CaptionStyle> pool(active.document->styles);
    const std::span<const caption::CaptionStyle> handed_on = file.styles ? file_styles : pool;
    const bool ass = file.source_format == caption::CaptionFormat::Ass;
    const caption::AssScriptInfo* script_info = file.script_info ? &*file.script_info : nullptr;

    for (const caption::CaptionLayer* layer : layers) {
        const std::size_t first = out.size();
        for (const auto& cue : layer->cues) {
            const auto shown = showable(cue, num, den);
            if (!shown || !(shown->start <= f && f < shown->end)) continue;
            const double elapsed = elapsed_secs(f, shown->start, num, den);
            const bool animated = caption::inline_tags::find_ass_fade(cue.text).has_value() ||
                                  caption::inline_tags::has_ass_inline_transform(cue.text) ||
                                  caption::inline_tags::has_ass_inline_karaoke(cue.text);
            const auto chosen = caption::projection::choose_style(cue, file_styles, pool);
            CaptionPaint paint{caption::projection::cue_to_caption_clip_with_margin_units_at(
                                   cue, chosen.style, handed_on, script_info, active.document->id, ass,
                                   animated ? elapsed : 0.0, ass && chosen.from_file),
                               elapsed};
            normalise(paint);
            out.push_back(std::move(paint));
        }
        std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                         [](const CaptionPaint& a, const CaptionPaint& b) {
                             return std::strong_order(a.clip.timeline_in.to_seconds(),
                                                      b.clip.timeline_in.to_seconds()) < 0;
                         });
    }
    return out;
}

std::optional<CaptionFrameRequest> page_request(std::uint32_t sequence_width, std::uint32_t sequence_height,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::vector<CaptionPaint>& paints) {
    if (paints.empty()) return std::nullopt;
    const PageState state{fonts::revision(), width, height, sequence_width, sequence_height, paints};
    std::string text;
    text.reserve(128);
    if (!json::append_text(text, state)) return std::nullopt;
    return CaptionFrameRequest{std::move(text), width, height};
}

std::optional<CaptionFrameRequest> computed_frame_request(const types::Sequence& sequence, std::uint32_t num,
                                                          std::uint32_t den, std::int64_t frame, std::uint32_t width,
                                                          std::uint32_t height) {
    return page_request(sequence.width, sequence.height, width, height, captions_on_frame(sequence, num, den, frame));
}

ShownCaptions shown_captions(const types::Sequence& sequence, std::uint32_t num, std::uint32_t den, std::int64_t f,
                             std::uint32_t width, std::uint32_t height, const caption::CaptionCue* held) {
    if (held != nullptr) {
        const ActiveFile active = active_file(sequence);
        const caption::CaptionCue* found = nullptr;
        if (active.file != nullptr) {
            for (const auto& layer : active.file->layers) {
                for (const auto& cue : layer.cues) {
                    if (cue.id == held->id) {
                        found = &cue;
                        break;
                    }
                }
                if (found != nullptr) break;
            }
        }
        if (found != nullptr && *found == *held) {
            std::vector<CaptionPaint> rest;
            std::vector<CaptionPaint> mine;
            for (auto& paint : captions_on_frame(sequence, num, den, f)) {
                (paint.clip.id == held->id ? mine : rest).push_back(std::move(paint));
            }
            return {page_request(sequence.width, sequence.height, width, height, rest),
                    page_request(sequence.width, sequence.height, width, height, mine), false};
        }
    }
    return {computed_frame_request(sequence, num, den, f, width, height), std::nullopt, held != nullptr};
}

std::optional<CaptionFrameRequest> first_frame_request(const types::Sequence& sequence, std::uint32_t num,
                                                       std::uint32_t den, std::uint32_t width, std::uint32_t height) {
    std::optional<std::int64_t> first;
    const auto consider = [&](std::int64_t frame) { first = first ? std::min(*first, frame) : frame; };
    each_track_caption(sequence, num, den,
                       [&](const types::clip::CaptionClip&, std::int64_t in, std::int64_t) { consider(in); });
    if (const ActiveFile active = active_file(sequence); active.file != nullptr) {
        for (const auto& layer : active.file->layers) {
            if (!layer.visible) continue;
            for (const auto& cue : layer.cues) {
                if (auto shown = showable(cue, num, den)) consider(shown->start);
            }
        }
    }
    if (!first) return std::nullopt;
    return computed_frame_request(sequence, num, den, *first, width, height);
}

}  // namespace tavik::html_engine::captions
