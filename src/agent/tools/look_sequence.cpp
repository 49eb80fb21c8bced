#include "agent/tools/look_sequence.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <memory>

#include "agent/tools/args_reading.hpp"
#include "agent/tools/export_stops.hpp"
#include "agent/tools/look_sheet.hpp"
#include "agent/tools/look_shots.hpp"
#include "agent/tools/sequence_stops.hpp"
#include "agent/tools/reference_motion.hpp"
#include "agent/tools/sequence_tidy.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools_graphics_preview.hpp"
#include "agent/tools/tools_graphics_preview_reference.hpp"
#include "agent/tools/watch_tool.hpp"
#include "commands/warp_stabilizer.hpp"
#include "html_composition/images.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "platform/app_handle.hpp"
#include "sequence/helpers.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "thumbnails/thumbnail_png.hpp"
#include "types/project.hpp"
#include "utils/exception_text.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::look_sequence {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kEmptySequence = "the sequence is empty \xE2\x80\x94 place a clip first";

TavikError look_rejected(std::string message) { return error_kind::AgentToolRejected{std::move(message)}; }

ToolOutcome look_failure(const TavikError& error) { return {tool_result::tool_error_json(error), true}; }

double round_half_away(double value) { return std::round(value); }

// What the worker hands back: the sheets' bytes in order.
using Bytes = std::vector<std::uint8_t>;
using SheetBytes = std::vector<Bytes>;

constexpr std::string_view kStandsStillPicture =
    "The last picture: each stop's first and last frame, the reference on the left. What changes on the left between "
    "them and not on the right is the move to make.";
using PreviewPicture = tools_graphics_preview::Picture;

// Stands in for a reference still that does not exist, so the pair keeps
// the reference on the left.
PreviewPicture transparent_tile() { return PreviewPicture{std::vector<std::uint8_t>(16 * 9 * 4, 0), 16, 9}; }

struct LookWork {
    std::shared_ptr<const mlt::MltRuntime> engine;
    mlt::timeline::TimelineSpec contract;
    std::vector<std::uint32_t> frames;
    std::vector<std::string> labels;
    platform::AppHandle* app = nullptr;
    ToolCtx ctx;
    // With a reference: its still for every look frame, in order (none past
    // its last frame), and whether a single frame is looked at.
    std::optional<std::vector<std::optional<PreviewPicture>>> references;
    bool single = false;
};

look_sheet::Picture as_sheet_picture(thumbnail::RgbaImage image) {
    return look_sheet::Picture{image.width, image.height, std::move(image.pixels)};
}

// One blocking job: compile once, render every look frame, lay each sheet
// out. Errors are the tool's own refusals.
Result<SheetBytes> render_sheets(const LookWork& work) {
    auto compiled = mlt::timeline::CompiledTimeline::compile(*work.engine, work.contract, {});
    if (!compiled) return std::unexpected(look_rejected("the sequence did not render: " + compiled.error().message()));
    const std::size_t n = work.frames.size();
    const auto [sheet_count, per_sheet] = sheet_split(n);
    SheetBytes sheets;
    sheets.reserve(sheet_count);
    for (std::size_t sheet = 0; sheet < sheet_count; ++sheet) {
        const std::size_t first = sheet * per_sheet;
        const std::size_t end = std::min(first + per_sheet, n);
        std::vector<look_sheet::Picture> tiles;
        std::vector<std::pair<PreviewPicture, PreviewPicture>> pairs;
        std::vector<std::string> labels;
        for (std::size_t i = first; i < end; ++i) {
            if (work.ctx.is_cancelled()) return std::unexpected(look_rejected("cancelled by user"));
            auto frame = compiled->render_bgra_frame(work.frames[i]);
            if (!frame) return std::unexpected(look_rejected("the sequence did not render: " + frame.error().message()));
            auto rgba = thumbnail::bgra_frame_to_rgba({frame->bytes.bytes(), frame->width, frame->height, frame->stride});
            if (!rgba) return std::unexpected(std::move(rgba.error()));
            if (work.references) {
                const auto& reference = i < work.references->size() ? (*work.references)[i] : std::nullopt;
                pairs.emplace_back(reference ? *reference : transparent_tile(),
                                   PreviewPicture{std::move(rgba->pixels), rgba->width, rgba->height});
            } else {
                // Scaled before the sheet is composed: a sheet of ten 4K
                // frames never sits in memory at full size.
                tiles.push_back(fit_longest_side(as_sheet_picture(std::move(*rgba))));
            }
            labels.push_back(i < work.labels.size() ? work.labels[i] : std::string());
            if (work.app != nullptr && work.ctx.tool_call_id) {
                work.ctx.progress(*work.app, "Rendering frames", sheet * per_sheet + (i - first) + 1, n);
            }
        }
        if (work.references) {
            for (PreviewPicture& tile : tools_graphics_preview::pairs(pairs)) {
                tiles.push_back(look_sheet::Picture{tile.width, tile.height, std::move(tile.pixels)});
            }
            if (tiles.size() == 1 && work.single) {
                const PreviewPicture lone{tiles[0].rgba, tiles[0].width, tiles[0].height};
                auto jpeg = tools_graphics_preview::encode_jpeg(lone);
                if (!jpeg) return std::unexpected(TavikError::internal("the pair could not be encoded"));
                sheets.push_back(std::move(*jpeg));
                continue;
            }
            if (tiles.size() == 1) tiles[0] = fit_longest_side(std::move(tiles[0]));
        }
        // A lone frame needs no caption: the result's "moments" names its time.
        const look_sheet::Picture picture =
            tiles.size() == 1 ? std::move(tiles[0]) : look_sheet::contact_sheet(tiles, labels);
        auto bytes = png(picture);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        sheets.push_back(std::move(*bytes));
    }
    return sheets;
}

// One blocking job: the reference's frame at every time, in order, the
// cancel flag polled before each.
Result<std::vector<std::optional<PreviewPicture>>> take_reference_stills(
    std::shared_ptr<const mlt::MltRuntime> engine, const std::optional<types::MediaItem>& item,
    const std::vector<double>& times, const std::optional<tools_graphics_preview::ReferenceSpan>& span,
    const ToolCtx& ctx) {
    std::optional<tools_graphics_preview::ReferenceStills> graph;
    std::string opened = "this preview lost its project session";
    if (item) {
        auto opening = tools_graphics_preview::ReferenceStills::open(*engine, *item);
        if (opening) {
            graph.emplace(std::move(*opening));
        } else {
            opened = std::move(opening.error());
        }
    }
    std::vector<std::optional<PreviewPicture>> stills;
    for (const double t : times) {
        if (ctx.is_cancelled()) return std::unexpected(look_rejected("cancelled by user"));
        std::expected<PreviewPicture, std::string> still =
            graph ? graph->still(t) : std::expected<PreviewPicture, std::string>(std::unexpected(opened));
        auto tile = reference_tile(std::move(still), span, t);
        if (!tile) return std::unexpected(std::move(tile.error()));
        stills.push_back(std::move(*tile));
    }
    return stills;
}

// The steps of every stop window over a graph of its own; none when the
// graph does not compile or any window gives none. Blocking.
std::optional<std::vector<std::vector<double>>> window_steps(const mlt::MltRuntime& engine,
                                                             const mlt::timeline::TimelineSpec& contract,
                                                             std::span<const sequence_stops::FrameWindow> windows,
                                                             const ToolCtx& ctx, double rate) {
    auto compiled = mlt::timeline::CompiledTimeline::compile(engine, contract, {});
    if (!compiled) return std::nullopt;
    std::vector<std::vector<double>> out;
    for (const sequence_stops::FrameWindow& window : windows) {
        auto steps = sequence_stops::steps(*compiled, window.first, window.end, ctx, rate);
        if (!steps) return std::nullopt;
        out.push_back(std::move(*steps));
    }
    return out;
}

// The held frames of the first three held spans: each span's first and last
// frame on the sequence's rate; none when a frame lies outside the grid.
std::optional<std::vector<std::uint32_t>> held_frames(std::span<const sequence_stops::Span> spans, double rate,
                                                      std::uint32_t frame_count) {
    std::vector<std::uint32_t> frames;
    for (std::size_t i = 0; i < spans.size() && i < 3; ++i) {
        const double a = std::max(round_half_away(spans[i].first * rate), 0.0);
        const double b = std::max(a, std::max(round_half_away(spans[i].second * rate), 0.0) - 1);
        for (const double f : {a, b}) {
            if (!(f < static_cast<double>(frame_count))) return std::nullopt;
            frames.push_back(static_cast<std::uint32_t>(f));
        }
    }
    if (frames.empty()) return std::nullopt;
    return frames;
}

// The compile errors the model can act on get their own words.
TavikError compile_refusal(const mlt_engine::compiler::MltCompileError& error, const types::Sequence& sequence,
                           mlt_engine::WarpStabilizerAnalysisCoordinator& coordinator) {
    if (sequence.duration().to_seconds() <= 0) return look_rejected(std::string(kEmptySequence));
    if (const auto* pending = error.as<mlt_engine::compiler::compile_error_kind::WarpStabilizerAnalysisPending>()) {
        // Started, not awaited: the next look finds it ready or still running.
        (void)coordinator.request(pending->request);
        return look_rejected("a stabilized clip is still being analysed; look again in a moment");
    }
    return look_rejected("the sequence did not compile: " + error.message());
}

}  // namespace

Result<std::optional<PreviewPicture>> reference_tile(std::expected<PreviewPicture, std::string> still,
                                                     const std::optional<tools_graphics_preview::ReferenceSpan>& span,
                                                     double t) {
    if (still) return std::optional<PreviewPicture>(std::move(*still));
    if (span) {
        const double rate = std::max(span->fps.value_or(1.0), 1.0);
        if (t > span->duration - 1.0 / rate) return std::optional<PreviewPicture>{};
    }
    return std::unexpected(look_rejected(fmt::format(
        "the reference frame at {:.2f} s did not render ({}); no picture of it was made, so look again", t,
        still.error())));
}

std::string reference_label(std::string_view path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return utils::lossy_utf8(name.empty() ? std::string(path) : name);
}

std::expected<LookAtSequenceArgs, std::string> read_args(std::string_view text) {
    const std::string_view trimmed = executor::trim_args(text);
    if (trimmed.empty() || trimmed == "null") return LookAtSequenceArgs{};
    auto read = json::from_text<LookAtSequenceArgs>(trimmed);
    if (!read) return std::unexpected(read.error().to_string());
    return std::move(*read);
}

std::vector<double> edit_points(const types::Sequence& sequence) {
    std::vector<double> points;
    for (const types::Track& track : sequence.tracks) {
        if (track.track_type != types::TrackType::Video || !track.is_visible) continue;
        for (const types::clip::ClipItem& item : track.clips) {
            points.push_back(item.timeline_in().to_seconds());
            points.push_back(item.timeline_out().to_seconds());
        }
    }
    return points;
}

LookFrames look_frames(const mlt_engine::MltFrameGrid& grid, std::span<const double> edit_points,
                       const std::optional<std::vector<double>>& times) {
    std::vector<double> finite;
    if (times) {
        for (const double t : *times) {
            if (std::isfinite(t)) finite.push_back(t);
        }
    }
    const bool given = !finite.empty();
    const std::span<const double> chosen = given ? std::span<const double>(finite) : edit_points;
    std::vector<std::uint32_t> frames;
    const bool placeable = grid.fps_num != 0 && grid.fps_den != 0 && grid.frame_count != 0;
    if (placeable) {
        const double last = static_cast<double>(grid.frame_count - 1);
        for (const double t : chosen) {
            const double clamped = std::isnan(t) ? 0.0 : std::max(t, 0.0);
            if (std::isinf(clamped)) continue;
            const double frame = std::floor(clamped * grid.fps_num / grid.fps_den + 0.000001);
            frames.push_back(static_cast<std::uint32_t>(std::min(frame, last)));
        }
    }
    if (!given) {
        frames.push_back(0);
        frames.push_back(grid.frame_count == 0 ? 0 : grid.frame_count - 1);
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    LookFrames out;
    out.total = frames.size();
    if (frames.size() > kMaxLookFrames) frames.resize(kMaxLookFrames);
    out.frames = std::move(frames);
    return out;
}

std::pair<std::size_t, std::size_t> sheet_split(std::size_t n) {
    const std::size_t sheets = std::max<std::size_t>(1, (n + kSheetFrames - 1) / kSheetFrames);
    const std::size_t per_sheet = std::max<std::size_t>(1, (n + sheets - 1) / sheets);
    return {sheets, per_sheet};
}

std::string time_label(double seconds, double rate) {
    if (!(std::isfinite(rate) && rate > 0)) return fmt::format("{:.2f}s", seconds);
    const auto base = static_cast<std::uint64_t>(std::max(round_half_away(rate), 1.0));
    const double scaled = std::floor(std::abs(seconds) * static_cast<double>(base) + 0.000001);
    const auto frames = static_cast<std::uint64_t>(std::isfinite(scaled) ? std::min(scaled, 1e15) : 0.0);
    const std::uint64_t whole = frames / base;
    return fmt::format("{:02}:{:02}:{:02}:{:02}", whole / 3600, (whole / 60) % 60, whole % 60, frames % base);
}

std::optional<std::string> timecodes_note(double rate) {
    if (!(std::isfinite(rate) && rate > 0)) return std::nullopt;
    const double shown = round_half_away(rate * 100) / 100;
    const double whole = round_half_away(rate);
    const auto last = whole < 2 ? 0ULL : static_cast<unsigned long long>(whole) - 1;
    return fmt::format("HH:MM:SS:FF at {} fps: FF counts frames 00-{:02}, not hundredths of a second (00:00:01:{:02}, "
                       "then 00:00:02:00)",
                       shown, last, last);
}

Result<std::vector<std::uint8_t>> png(const look_sheet::Picture& picture) {
    return thumbnail::encode_rgba_image_to_png(thumbnail::RgbaImage{picture.rgba, picture.width, picture.height});
}

look_sheet::Picture fit_longest_side(look_sheet::Picture picture) {
    const std::uint32_t longer = std::max(picture.width, picture.height);
    if (longer <= kLongestSide) return picture;
    const double scale = static_cast<double>(kLongestSide) / longer;
    const auto side = [&](std::uint32_t s) {
        return static_cast<std::uint32_t>(std::max(round_half_away(scale * s), 1.0));
    };
    html_composition_frames::RgbaPicture source{std::move(picture.rgba), picture.width, picture.height};
    auto scaled = html_composition_frames::resize_rgba(source, side(picture.width), side(picture.height));
    return look_sheet::Picture{scaled.width, scaled.height, std::move(scaled.pixels)};
}

Json summarize(const types::Sequence& sequence, std::span<const double> look_times, std::size_t total,
               bool with_times, std::vector<std::vector<std::uint8_t>> sheets) {
    std::string labels;
    for (const double t : look_times) {
        if (!labels.empty()) labels += ", ";
        labels += time_label(t, sequence.fps);
    }
    const std::size_t n = look_times.size();
    const std::size_t sheet_count = sheets.size();
    Json out = Json::object();
    out["sequence"] = sequence.name;
    out["moments"] = fmt::format(
        "{} moment(s) in {} picture(s), tiles left to right then top to bottom, each with its timeline time under it: "
        "{}",
        n, sheet_count, labels);
    out["basis"] = std::string(kBasis);
    out["frames"] = tools_graphics_preview::sequence_frame_list(std::move(sheets), sequence.name, sheet_count);
    if (auto note = timecodes_note(sequence.fps)) out["timecodes"] = std::move(*note);
    if (!with_times) {
        out["edit_points"] = total;
        if (total > n) {
            out["not_shown"] =
                fmt::format("{} later edit point(s) beyond the first {}; pass times to see them", total - n, n);
        }
    }
    return out;
}

runtime::Task<ToolOutcome> run(ToolCall call) {
    auto args = read_args(call.args);
    if (!args) co_return ToolOutcome{tool_result::error_json("invalid args for look_at_sequence: " + args.error()), true};
    const bool with_times = args->times && !args->times->empty();
    if (!call.state || call.app == nullptr) co_return look_failure(look_rejected("the render engine is not available"));
    std::shared_ptr<const mlt::MltRuntime> engine = call.app->managed().get<mlt::MltRuntime>();
    auto coordinator = call.app->managed().get<mlt_engine::WarpStabilizerAnalysisCoordinator>();
    if (!engine || !coordinator) co_return look_failure(look_rejected("the render engine is not available"));

    types::Sequence sequence;
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media;
    {
        auto reading = call.state->project.project.read();
        auto project = co_await std::move(reading);
        auto index = tavik::commands::sequence::active_sequence_index(*project);
        if (!index) co_return look_failure(index.error());
        sequence = project->sequences[*index];
        sequences = project->sequences;
        media = project->media_items;
    }

    (void)warp_stabilizer::reconcile_sequences(*coordinator, sequences);
    const auto registry = coordinator->registry_snapshot();
    const mlt_engine::compiler::TimelineCompileInput input{sequence, sequences, media, &registry, {}};
    auto contract = mlt_engine::compiler::build_snapshot_timeline_spec(input);
    if (!contract) co_return look_failure(compile_refusal(contract.error(), sequence, *coordinator));
    auto grid = mlt_engine::MltFrameGrid::from_sequence(sequence);
    if (!grid || contract->profile.width == 0 || contract->profile.height == 0) {
        co_return look_failure(look_rejected(std::string(kEmptySequence)));
    }

    const LookFrames frames = look_frames(*grid, edit_points(sequence), args->times);
    std::vector<double> look_times;
    std::vector<std::string> labels;
    for (const std::uint32_t frame : frames.frames) {
        look_times.push_back(static_cast<double>(frame) * grid->fps_den / grid->fps_num);
        labels.push_back(time_label(look_times.back(), sequence.fps));
    }

    // The reference beside the cut: the model's own, or the one it studied
    // last when that one runs about as long as the sequence.
    std::optional<std::string> reference_path;
    const std::string trimmed_reference(args->reference ? utils::trim_ascii_space(*args->reference) : "");
    if (!trimmed_reference.empty()) {
        auto resolving = tools_graphics_preview::reference_source(*call.state, trimmed_reference);
        Result<tools_graphics_preview::ReferenceSource> source = co_await std::move(resolving);
        if (!source) co_return look_failure(source.error());
        if (source->is_still) {
            co_return look_failure(
                look_rejected("reference " + trimmed_reference + " is a still: a cut is set beside a video"));
        }
        export_stops::note_beside(source->path);
        reference_path = source->path;
    } else {
        const double end = grid->frame_count == 0
            ? 0.0
            : static_cast<double>(grid->frame_count - 1) * grid->fps_den / grid->fps_num;
        reference_path = tools_graphics_preview::studied_reference(media, end);
    }

    std::optional<std::vector<std::optional<PreviewPicture>>> references;
    if (reference_path) {
        auto spanning = tools_graphics_preview::reference_span(*call.state, *reference_path);
        std::optional<tools_graphics_preview::ReferenceSpan> span = co_await std::move(spanning);
        if (span) {
            watch_tool::WatchEnv env{call.app, call.state, watch_tool::watch_clock(), call.ctx};
            reference_motion::watch_unless_watched(env, *reference_path, span->duration);
        }
        auto finding = tools_graphics_preview::reference_item(*call.state, *reference_path);
        std::optional<types::MediaItem> item = co_await std::move(finding);
        auto stills_job = [engine, reference_copy = std::move(item), still_times = look_times, span,
                           still_ctx = call.ctx]() {
            return take_reference_stills(engine, reference_copy, still_times, span, still_ctx);
        };
        std::expected<Result<std::vector<std::optional<PreviewPicture>>>, std::string> taken =
            std::unexpected(std::string());
        try {
            auto taking = runtime::spawn_blocking(std::move(stills_job));
            taken = co_await std::move(taking);
        } catch (...) {
            taken = std::unexpected(utils::exception_text(std::current_exception(), "unknown failure"));
        }
        if (!taken) co_return look_failure(TavikError::internal("look_at_sequence worker: " + taken.error()));
        if (!*taken) co_return look_failure(taken->error());
        references = std::move(**taken);
    }
    const bool single = frames.frames.size() == 1;
    // Where the cut may hold still while the reference moves: about a second
    // around each look frame, measured on a graph of its own.
    std::vector<sequence_stops::FrameWindow> windows;
    std::optional<mlt::timeline::TimelineSpec> second_contract;
    if (references) {
        windows = sequence_stops::windows(frames.frames, grid->frame_count, sequence.fps);
        if (!windows.empty()) second_contract = *contract;
    }

    LookWork work{engine,    std::move(*contract), frames.frames, std::move(labels), call.app, call.ctx,
                  references, single};
    auto job = [work = std::move(work)]() { return render_sheets(work); };
    std::expected<Result<SheetBytes>, std::string> joined = std::unexpected(std::string());
    try {
        auto rendering = runtime::spawn_blocking(std::move(job));
        joined = co_await std::move(rendering);
    } catch (...) {
        joined = std::unexpected(utils::exception_text(std::current_exception(), "unknown failure"));
    }
    if (!joined) co_return look_failure(TavikError::internal("look_at_sequence worker: " + joined.error()));
    if (!*joined) co_return look_failure(joined->error());

    Json result = summarize(sequence, look_times, frames.total, with_times, std::move(**joined));
    std::vector<Json> tidy = sequence_tidy::issues_with_gap_range(sequence, std::nullopt);
    if (!tidy.empty()) result["tidy"] = std::move(tidy);
    if (references) {
        result["reference"] = reference_label(*reference_path);
        result["pairs"] = std::string(kPairsNote);
        if (single && result["frames"].is_array() && !result["frames"].empty()) result["frames"][0]["detail"] = "fine";
    }
    if (reference_path && !look_times.empty()) {
        reference_motion::attach(result, *reference_path, look_times.front(), look_times.back());
    }

    // The stands-still check never fails the call: anything missing on its
    // road leaves its keys out.
    std::optional<std::vector<std::vector<double>>> steps;
    if (reference_path && second_contract) {
        auto steps_job = [engine, steps_contract = *second_contract, windows, steps_ctx = call.ctx,
                          rate = sequence.fps]() {
            return window_steps(*engine, steps_contract, windows, steps_ctx, rate);
        };
        try {
            auto stepping = runtime::spawn_blocking(std::move(steps_job));
            steps = co_await std::move(stepping);
        } catch (...) {
            steps.reset();
        }
    }
    if (steps) {
        auto finding = tools_graphics_preview::reference_item(*call.state, *reference_path);
        std::optional<types::MediaItem> item = co_await std::move(finding);
        if (item) {
            auto scanning = look_shots::scan_unless_scanned(*call.app, *reference_path, item->media_info.duration);
            co_await std::move(scanning);
        }
        std::vector<sequence_stops::Track> tracks;
        for (std::size_t i = 0; i < windows.size() && i < steps->size(); ++i) {
            tracks.push_back({static_cast<double>(windows[i].first) * grid->fps_den / grid->fps_num, (*steps)[i]});
        }
        const auto scores = look_shots::scanned_scores(*reference_path);
        std::optional<sequence_stops::LumaFrames> luma;
        if (auto maps = look_shots::scanned_luma(*reference_path); maps && item) {
            const auto [w, h] = look_shots::scan_size(item->media_info.width, item->media_info.height);
            luma = sequence_stops::LumaFrames{w, h, {}};
            for (const std::string& map : *maps) luma->maps.emplace_back(map.begin(), map.end());
        }
        std::optional<sequence_stops::Issue> issue;
        if (scores) issue = sequence_stops::issue(tracks, *scores, luma, sequence.fps);
        if (issue) {
            result["stands_still"] = issue->finding;
            auto held = held_frames(issue->spans, sequence.fps, grid->frame_count);
            if (held && item) {
                std::vector<double> held_times;
                std::vector<std::string> held_labels;
                for (const std::uint32_t f : *held) {
                    held_times.push_back(static_cast<double>(f) * grid->fps_den / grid->fps_num);
                    held_labels.push_back(time_label(held_times.back(), sequence.fps));
                }
                auto picture_job = [engine, held_contract = *second_contract, held_list = *held,
                                    still_times = held_times, sheet_labels = held_labels, held_item = *item,
                                    held_ctx = call.ctx]() -> std::optional<Bytes> {
                    auto rendered = sequence_stops::render(*engine, held_contract, {}, held_list, held_ctx);
                    if (!rendered) return std::nullopt;
                    auto stills = take_reference_stills(engine, held_item, still_times, std::nullopt, held_ctx);
                    if (!stills) return std::nullopt;
                    std::vector<std::pair<PreviewPicture, PreviewPicture>> pairs;
                    for (std::size_t i = 0; i < rendered->size(); ++i) {
                        const auto& reference = i < stills->size() ? (*stills)[i] : std::nullopt;
                        pairs.emplace_back(reference ? *reference : transparent_tile(),
                                           PreviewPicture{std::move((*rendered)[i].pixels), (*rendered)[i].width,
                                                          (*rendered)[i].height});
                    }
                    std::vector<look_sheet::Picture> tiles;
                    for (PreviewPicture& tile : tools_graphics_preview::pairs(pairs)) {
                        tiles.push_back(look_sheet::Picture{tile.width, tile.height, std::move(tile.pixels)});
                    }
                    auto bytes = png(look_sheet::contact_sheet(tiles, sheet_labels));
                    if (!bytes) return std::nullopt;
                    return std::move(*bytes);
                };
                std::optional<Bytes> picture;
                try {
                    auto drawing = runtime::spawn_blocking(std::move(picture_job));
                    picture = co_await std::move(drawing);
                } catch (...) {
                    picture.reset();
                }
                if (picture) {
                    std::string id = tools_graphics_preview::keep_preview_png(std::move(*picture));
                    if (result["frames"].is_array()) {
                        result["frames"].push_back({{"label", "where it stands still"}, {"local_image_id", id}});
                    }
                    result["stands_still"]["picture"] = std::string(kStandsStillPicture);
                }
            }
        }
    }
    co_return ToolOutcome{result.dump(-1, ' ', false, Json::error_handler_t::replace), false};
}

}  // namespace tavik::commands::agent_tools::look_sequence

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::look_sequence::LookAtSequenceArgs);
