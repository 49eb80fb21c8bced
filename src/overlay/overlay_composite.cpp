#include "overlay_composite.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <string_view>
#include <utility>

#include "persistence/active_root.hpp"
#include "persistence/dirs.hpp"
#include "graphics/graphic_document.hpp"
#include "graphics/graphic_document_motion.hpp"
#include "graphics/track/graphic_edit.hpp"
#include "html_composition/engine.hpp"
#include "html_composition/probe.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "overlay_composite_cache.hpp"
#include "overlay_composite_plan.hpp"
#include "overlay_composite_render.hpp"
#include "overlay_graphic.hpp"
#include "platform/app_handle.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/media_kind.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::overlay_composite {

namespace fs = std::filesystem;
namespace cache = overlay_composite_cache;
namespace render = overlay_composite_render;
using cache::Rendered;

namespace {

constexpr std::string_view kMaskRefused =
    "an editor mask requires an element, HTML document, still frame, and positive isolate dimensions";
constexpr std::string_view kChooseOne = "choose one overlay spec or HTML document";
constexpr std::string_view kBatchRefused = "choose 1\u201348 playback frames without a still on the source";
constexpr std::size_t kMaxBatchStills = 48;
constexpr std::uint32_t kMaxViewport = 8192;
constexpr std::uint32_t kPortraitWidth = 1080;
constexpr std::uint32_t kPortraitHeight = 1920;

TavikError rejected(std::string_view reason) { return TavikError::edit_rejected(std::string(reason)); }

bool finite_positive(double value) { return std::isfinite(value) && value > 0; }

bool mask_passes(const OverlayEditorMask& mask, const OverlayCompositeRequest& request) {
    const bool isolate = mask.mode == OverlayEditorMaskMode::Isolate;
    if (mask.element.empty()) return false;
    if (mask.width_px && *mask.width_px == 0) return false;
    if (mask.height_px && *mask.height_px == 0) return false;
    const auto viewport_ok = [](const std::optional<std::uint32_t>& side) {
        return !side || (*side >= 1 && *side <= kMaxViewport);
    };
    if (!viewport_ok(mask.viewport_width) || !viewport_ok(mask.viewport_height)) return false;
    if (mask.viewport_width.has_value() != mask.viewport_height.has_value()) return false;
    if (mask.viewport_width && !isolate) return false;
    if (!mask.scales && (mask.width_px || mask.height_px) && !isolate) return false;
    if (mask.scales) {
        if (!isolate) return false;
        for (const OverlayEditorScale& scale : *mask.scales) {
            if (scale.element.empty() || !finite_positive(scale.scale_x) || !finite_positive(scale.scale_y) ||
                !std::isfinite(scale.offset_x) || !std::isfinite(scale.offset_y)) {
                return false;
            }
        }
    }
    return request.document_path.has_value() && request.still.has_value();
}

// Whether a CSS declaration introduced by `property` animates: after every
// occurrence, the value (white space skipped) starts neither with "none"
// nor with "0s ".
bool declares_animation(std::string_view text, std::string_view property) {
    std::size_t at = text.find(property);
    while (at != std::string_view::npos) {
        std::string_view value = text.substr(at + property.size());
        const std::size_t next = value.find(property);
        if (next != std::string_view::npos) value = value.substr(0, next);
        const std::size_t start = value.find_first_not_of(" \t\n\r\f\v");
        value = start == std::string_view::npos ? std::string_view{} : value.substr(start);
        if (!value.starts_with("none") && !value.starts_with("0s ")) return true;
        at = next == std::string_view::npos ? next : at + property.size() + next;
    }
    return false;
}

Result<std::uint32_t> checked_side(std::uint32_t side) {
    if (side == 0) return std::unexpected(rejected("the frame size must be positive"));
    return side;
}

std::optional<render::Source> source_of(const OverlayCompositeRequest& request) {
    if (request.spec.has_value() == request.document_path.has_value()) return std::nullopt;
    if (request.spec) return render::Source::spec(*request.spec);
    return render::Source::document(fs::path(*request.document_path));
}

// Runs `work` on the blocking pool; a task that ends abnormally is the
// worker's Internal failure, named by `prefix`.
template <class T, class F>
runtime::Task<Result<T>> on_blocking_pool(std::string prefix, F work) {
    std::optional<Result<T>> done;
    try {
        auto running = runtime::spawn_blocking(std::move(work));
        done = co_await std::move(running);
    } catch (const std::exception& failure) {
        co_return std::unexpected(TavikError::internal(prefix + failure.what()));
    } catch (...) {
        co_return std::unexpected(TavikError::internal(prefix + "the task ended abnormally"));
    }
    co_return std::move(*done);
}

// The project of the calling window and its composites folder.
struct Project {
    fs::path root;
    fs::path composites;
};

runtime::Task<Result<Project>> project_of(state::ProjectSession& session) {
    auto reading = commands::project::media_actions::active_project_root(session.state());
    std::optional<std::string> root = co_await std::move(reading);
    if (!root) co_return std::unexpected(rejected("no project is open"));
    fs::path folder(*root);
    co_return Project{folder, composites_folder(folder)};
}

// The request with the page's project-relative document path replaced by
// the resolved absolute one; resolving reads the file system, so it runs on
// the blocking pool.
runtime::Task<Result<OverlayCompositeRequest>> resolve_document(fs::path root, OverlayCompositeRequest request,
                                                                std::string worker) {
    if (!request.document_path) co_return request;
    auto work = [root = std::move(root), request = std::move(request)]() mutable -> Result<OverlayCompositeRequest> {
        auto resolved = overlay_graphic::resolve(root, *request.document_path);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        request.document_path = utils::lossy_utf8(resolved->native());
        return std::move(request);
    };
    auto resolving = on_blocking_pool<OverlayCompositeRequest>(std::move(worker), std::move(work));
    co_return co_await std::move(resolving);
}

std::shared_ptr<const mlt::MltRuntime> media_runtime(platform::AppHandle* app) {
    if (app == nullptr) return nullptr;
    return app->managed().get<mlt::MltRuntime>();
}

// The composition size of an HTML layer, for the fit notice; none when it
// cannot be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> layer_size(const OverlayCompositeRequest& request) {
    if (!request.document_path) return std::nullopt;
    auto info = html_composition::probe(fs::path(*request.document_path));
    if (!info) return std::nullopt;
    return std::pair{info->width, info->height};
}

OverlayCompositeResult result_with_notice(const cache::Finished& output,
                                          const std::optional<std::pair<std::uint32_t, std::uint32_t>>& layer) {
    OverlayCompositeResult result = cache::result_of(output, std::nullopt);
    if (layer) result.fit_notice = cache::fit_notice(layer->first, layer->second, output.rendered);
    return result;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

TavikError io_failure(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return TavikError::from_io(std::error_code(ec.value(), std::generic_category()), os_error_text(ec.value()));
    }
    return TavikError::from_io(ec);
}

// Every still of a batch over the media background, with one graph and one
// page at .{id}.overlay.html.
Result<Rendered> render_batch_background(const fs::path& folder, const std::string& batch_id,
                                         const std::vector<render::StillOutput>& frames, const render::Source& source,
                                         const mlt::MltRuntime& runtime, const types::MediaItem& background,
                                         bool still_image) {
    const fs::path page = folder / ("." + batch_id + ".overlay.html");
    const render::CompositeBackground media = render::MediaBackground{background, still_image, &runtime};
    return render::render_stills_batch(fitted_renderer(std::nullopt), media, source, frames, page);
}

}  // namespace

// ---- records and jobs -------------------------------------------------------

HtmlRenderer fitted_renderer(std::optional<std::string> render_state) {
    return [state = std::move(render_state)](const fs::path& page, double seconds, std::uint32_t width,
                                             std::uint32_t height) {
        return html_composition_frames::render_fitted_result(page, state, seconds, width, height);
    };
}

Result<std::string> mask_render_state(const OverlayEditorMask& mask) {
    auto text = json::to_text(mask);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    return "{\"editorMask\":" + *text + "}";
}

fs::path composites_folder(const fs::path& project_root) {
    return commands::project::ai_studio_media_root(project_root) / "composites";
}

bool document_has_motion(std::string_view text) {
    if (auto layers = graphic_document::motion::motion_layers(text)) {
        for (const auto& layer : *layers) {
            for (const auto& [property, keyframes] : layer.tracks) {
                if (keyframes.size() > 1) return true;
            }
            if (layer.preset && (layer.preset->enter != "none" || layer.preset->exit != "none")) return true;
        }
    }
    if (auto structure = graphic_document::structure(text)) {
        for (const auto& beat : structure->beats) {
            if (beat.start_secs > 0) return true;
            if (beat.duration_secs && beat.start_secs + *beat.duration_secs < structure->duration_secs - 0.001) {
                return true;
            }
        }
    }
    if (declares_animation(text, "animation:")) return true;
    if (declares_animation(text, "animation-name:")) return true;
    return text.find("window.__timelines") != std::string_view::npos ||
           text.find("gsap.timeline(") != std::string_view::npos;
}

Result<OverlayCompositeJob> job(const OverlayCompositeRequest& request) {
    if (request.editor_mask && !mask_passes(*request.editor_mask, request)) {
        return std::unexpected(rejected(kMaskRefused));
    }
    if (request.spec.has_value() == request.document_path.has_value()) return std::unexpected(rejected(kChooseOne));

    KeyInputs inputs;
    std::optional<std::string> document_text;
    if (request.spec) {
        auto text = overlay_layer::write_spec(*request.spec);
        if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
        inputs.source = std::move(*text);
    } else {
        auto text = graphic_edit::read_graphic_text(fs::path(*request.document_path));
        if (!text) return std::unexpected(std::move(text.error()));
        if (!html_composition::parse(*text)) {
            return std::unexpected(rejected("HTML layer document has no composition contract"));
        }
        inputs.source = *request.document_path + ":" + overlay_graphic::revision(*text);
        document_text = std::move(*text);
    }

    std::optional<cache::SourceStamp> stamp;
    if (request.background_path) {
        auto taken = cache::SourceStamp::of(fs::path(*request.background_path));
        if (!taken) return std::unexpected(std::move(taken.error()));
        stamp = std::move(*taken);
    }

    OverlayCompositeJob out;
    if (request.still) {
        auto secs = overlay_composite_plan::still_secs(request.still->tc, request.still->fps);
        if (!secs) return std::unexpected(std::move(secs.error()));
        out.still_secs = *secs;
    }

    std::uint32_t width = 0, height = 0;
    if (request.document_path) {
        auto info = html_composition::probe(fs::path(*request.document_path));
        if (!info) return std::unexpected(rejected("HTML layer document cannot be opened"));
        width = info->width;
        height = info->height;
    } else if (request.size) {
        width = request.size->width;
        height = request.size->height;
    } else {
        width = kPortraitWidth;
        height = kPortraitHeight;
    }
    if (request.editor_mask && request.editor_mask->viewport_width && request.editor_mask->viewport_height) {
        width = *request.editor_mask->viewport_width;
        height = *request.editor_mask->viewport_height;
    }
    auto checked_width = checked_side(width);
    if (!checked_width) return std::unexpected(std::move(checked_width.error()));
    auto checked_height = checked_side(height);
    if (!checked_height) return std::unexpected(std::move(checked_height.error()));

    // The text read for the key is the text judged here, so a key never
    // pairs one version's hash with another's motion.
    const bool moves = document_text ? document_has_motion(*document_text) : !request.spec->items.empty();

    out.extension = "png";
    if (!request.still && request.background_path) {
        const bool image = types::MediaKind::from_path(*request.background_path) == types::MediaKind::Image;
        if (!image || (request.render_as_video.value_or(false) && moves)) out.extension = "mp4";
    }

    inputs.still = request.still;
    if (!request.background_path) inputs.size = OverlaySize{width, height};
    inputs.editor_mask = request.editor_mask;
    auto key = cache::key(stamp, inputs);
    if (!key) return std::unexpected(std::move(key.error()));

    out.key = std::move(*key);
    if (request.background_path) out.background = fs::path(*request.background_path);
    out.width = width;
    out.height = height;
    return out;
}

Result<Rendered> render_job(const OverlayCompositeJob& job, const OverlayCompositeRequest& request,
                            const mlt::MltRuntime* runtime, const HtmlRenderer& renderer, const fs::path& page,
                            const fs::path& partial) {
    const auto& mask = request.editor_mask;
    if (!request.background_path && request.document_path && mask && mask->mode == OverlayEditorMaskMode::Isolate &&
        mask->viewport_width) {
        auto state = mask_render_state(*mask);
        if (!state) return std::unexpected(std::move(state.error()));
        auto raster = html_composition_frames::render_sized_result(fs::path(*request.document_path), *state,
                                                                   job.still_secs.value_or(0.0), job.width,
                                                                   job.height);
        if (!raster) {
            return std::unexpected(rejected("the editor sprite could not be drawn: " + raster.error().message()));
        }
        auto written = render::write_png(partial, render::straight_rgba(raster->pixels), raster->width,
                                         raster->height);
        if (!written) return std::unexpected(rejected("the editor sprite could not be written: " + written.error()));
        return Rendered{raster->width, raster->height, 0};
    }

    std::optional<render::Source> source = source_of(request);
    if (!source) return std::unexpected(rejected(kChooseOne));

    const auto still_time = [&]() -> Result<double> {
        if (job.still_secs) return *job.still_secs;
        return source->settled_secs();
    };

    if (!request.background_path) {
        auto secs = still_time();
        if (!secs) return std::unexpected(std::move(secs.error()));
        return render::render_still(renderer, render::BlankBackground{job.width, job.height}, *source, page, partial,
                                    *secs);
    }

    if (runtime == nullptr) return std::unexpected(rejected("the media runtime is unavailable"));
    auto background = render::probe(*runtime, fs::path(*request.background_path));
    if (!background) return std::unexpected(std::move(background.error()));
    if (job.extension == "mp4") {
        return render::render_video(*runtime, background->media, background->still_image, *source, page, partial);
    }
    auto secs = still_time();
    if (!secs) return std::unexpected(std::move(secs.error()));
    return render::render_still(renderer,
                                render::MediaBackground{std::move(background->media), background->still_image, runtime},
                                *source, page, partial, *secs);
}

// ---- batches ----------------------------------------------------------------

Result<std::vector<OverlayCompositeResult>> batch(const fs::path& folder, const OverlayCompositeRequest& request,
                                                  const std::vector<OverlayStill>& stills,
                                                  const mlt::MltRuntime* runtime) {
    const auto job_at = [&](std::size_t i) {
        OverlayCompositeRequest one = request;
        one.still = stills[i];
        return job(one);
    };
    std::vector<OverlayCompositeJob> jobs;
    std::vector<std::string> names;
    jobs.reserve(stills.size());
    for (std::size_t i = 0; i < stills.size(); ++i) {
        auto derived = job_at(i);
        if (!derived) return std::unexpected(std::move(derived.error()));
        names.push_back("batch-" + derived->key);
        jobs.push_back(std::move(*derived));
    }

    // A still asked for twice is drawn once: both answers share its file.
    std::vector<std::size_t> misses;
    std::set<std::string_view> missing;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (missing.contains(names[i]) || cache::finished(folder, names[i], "png")) continue;
        missing.insert(names[i]);
        misses.push_back(i);
    }

    if (!misses.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(io_failure(ec));
        const std::string id = utils::Uuid::v4().to_string();

        std::vector<render::StillOutput> frames;
        frames.reserve(misses.size());
        for (std::size_t i : misses) {
            frames.push_back({jobs[i].still_secs.value_or(0.0), folder / ("." + names[i] + "." + id + ".partial.png")});
        }
        const auto discard = [&frames](std::size_t from) {
            for (std::size_t k = from; k < frames.size(); ++k) remove_quietly(frames[k].output);
        };

        std::optional<render::Source> source = source_of(request);
        if (!source) return std::unexpected(rejected(kChooseOne));

        Result<Rendered> rendered = std::unexpected(TavikError::internal("unreachable"));
        if (!request.background_path) {
            const render::CompositeBackground blank = render::BlankBackground{jobs.front().width, jobs.front().height};
            rendered = render::render_stills_batch(fitted_renderer(std::nullopt), blank, *source, frames,
                                                   folder / ("." + id + ".overlay.html"));
        } else if (runtime == nullptr) {
            rendered = std::unexpected(rejected("the media runtime is unavailable"));
        } else {
            auto background = render::probe(*runtime, fs::path(*request.background_path));
            if (!background) {
                rendered = std::unexpected(std::move(background.error()));
            } else {
                rendered = render_batch_background(folder, id, frames, *source, *runtime, background->media,
                                                   background->still_image);
            }
        }
        if (!rendered) {
            discard(0);
            return std::unexpected(std::move(rendered.error()));
        }

        // A background or document that changed while the frames were drawn
        // gives another key: those frames must not be filed under the old one.
        auto again = job_at(misses.front());
        if (!again) {
            discard(0);
            return std::unexpected(std::move(again.error()));
        }
        if (again->key != jobs[misses.front()].key) {
            discard(0);
            return std::unexpected(rejected("playback source changed while rendering"));
        }
        for (std::size_t k = 0; k < misses.size(); ++k) {
            auto filed = cache::file_rendered(folder, names[misses[k]], "png", frames[k].output, *rendered);
            if (!filed) {
                discard(k + 1);
                return std::unexpected(std::move(filed.error()));
            }
        }
    }

    std::vector<cache::BatchJob> finished;
    finished.reserve(jobs.size());
    for (const std::string& name : names) {
        std::optional<fs::path> layer;
        if (request.document_path) layer = fs::path(*request.document_path);
        finished.push_back(cache::BatchJob{name, std::move(layer)});
    }
    return cache::batch_results(folder, finished);
}

// ---- commands ---------------------------------------------------------------

runtime::Task<Result<OverlayCompositeResult>> render_overlay_composite(platform::AppHandle* app,
                                                                       std::shared_ptr<state::ProjectSession> session,
                                                                       OverlayCompositeRequest request) {
    auto finding = project_of(*session);
    Result<Project> project = co_await std::move(finding);
    if (!project) co_return std::unexpected(std::move(project.error()));
    auto resolving = resolve_document(project->root, std::move(request), "overlay composite worker: ");
    Result<OverlayCompositeRequest> resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    request = std::move(*resolved);
    std::shared_ptr<const mlt::MltRuntime> runtime = media_runtime(app);
    std::optional<std::string> render_state;
    if (request.editor_mask) {
        auto state = mask_render_state(*request.editor_mask);
        if (!state) co_return std::unexpected(std::move(state.error()));
        render_state = std::move(*state);
    }

    // The job reads the document and the background's metadata: file work,
    // kept off the run time's threads.
    struct Derived {
        OverlayCompositeJob job;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> layer;
    };
    auto derive = [request]() -> Result<Derived> {
        auto derived = job(request);
        if (!derived) return std::unexpected(std::move(derived.error()));
        return Derived{std::move(*derived), layer_size(request)};
    };
    auto deriving = on_blocking_pool<Derived>("overlay composite worker: ", std::move(derive));
    Result<Derived> derived = co_await std::move(deriving);
    if (!derived) co_return std::unexpected(std::move(derived.error()));

    struct Inputs {
        OverlayCompositeJob job;
        OverlayCompositeRequest request;
        std::shared_ptr<const mlt::MltRuntime> runtime;
        HtmlRenderer renderer;
        fs::path page;
    };
    auto inputs = std::make_shared<const Inputs>(Inputs{derived->job, request, runtime,
                                                        fitted_renderer(std::move(render_state)),
                                                        project->composites / ("." + derived->job.key + ".overlay.html")});
    cache::RenderStep step = [inputs](fs::path partial) {
        auto work = [inputs, partial = std::move(partial)]() {
            return render_job(inputs->job, inputs->request, inputs->runtime.get(), inputs->renderer, inputs->page,
                              partial);
        };
        return on_blocking_pool<Rendered>("overlay composite worker: ", std::move(work));
    };
    auto rendering = cache::render_once(project->composites, derived->job.key, derived->job.extension, std::move(step));
    Result<cache::Finished> finished = co_await std::move(rendering);
    if (!finished) co_return std::unexpected(std::move(finished.error()));
    co_return result_with_notice(*finished, derived->layer);
}

runtime::Task<Result<std::vector<OverlayCompositeResult>>> render_overlay_composite_batch(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, OverlayCompositeRequest request,
    std::vector<OverlayStill> stills) {
    if (stills.empty() || stills.size() > kMaxBatchStills || request.still || request.editor_mask) {
        co_return std::unexpected(rejected(kBatchRefused));
    }
    auto finding = project_of(*session);
    Result<Project> project = co_await std::move(finding);
    if (!project) co_return std::unexpected(std::move(project.error()));
    auto resolving = resolve_document(project->root, std::move(request), "overlay playback worker: ");
    Result<OverlayCompositeRequest> resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    request = std::move(*resolved);
    std::shared_ptr<const mlt::MltRuntime> runtime = media_runtime(app);
    auto work = [folder = project->composites, request = std::move(request), stills = std::move(stills),
                 runtime = std::move(runtime)]() { return batch(folder, request, stills, runtime.get()); };
    auto rendering =
        on_blocking_pool<std::vector<OverlayCompositeResult>>("overlay playback worker: ", std::move(work));
    co_return co_await std::move(rendering);
}

namespace {

runtime::Task<ipc::Answer> render_batch_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto request = ipc::json_arg<OverlayCompositeRequest>(call, "request");
    if (!request) co_return ipc::message_failure(request.error().message);
    auto stills = ipc::json_arg<std::vector<OverlayStill>>(call, "stills");
    if (!stills) co_return ipc::message_failure(stills.error().message);
    auto rendering = render_overlay_composite_batch(*app, std::move(*session), std::move(*request), std::move(*stills));
    const Result<std::vector<OverlayCompositeResult>> results = co_await std::move(rendering);
    if (!results) co_return ipc::error_failure(results.error());
    auto text = json::to_text(*results);
    if (!text) co_return ipc::message_failure(text.error().to_string());
    co_return ipc::value_answer(ipc::JsonText{std::move(*text)});
}

}  // namespace

Result<void> register_overlay_composite_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    if (auto bound = ipc::bind_command(dispatcher, "render_overlay_composite", &render_overlay_composite,
                                       arg::app("app"), arg::session("state"),
                                       arg::json<OverlayCompositeRequest>("request"));
        !bound) {
        return bound;
    }
    return ipc::register_async_handler(dispatcher, "render_overlay_composite_batch", &render_batch_call);
}

}  // namespace tavik::overlay_composite

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::overlay_composite::OverlayStill);
TAVIK_JSON_INSTANTIATE(tavik::overlay_composite::OverlaySize);
TAVIK_JSON_INSTANTIATE(tavik::overlay_composite::OverlayEditorScale);
TAVIK_JSON_INSTANTIATE(tavik::overlay_composite::OverlayEditorMask);
TAVIK_JSON_INSTANTIATE(tavik::overlay_composite::OverlayCompositeRequest);
TAVIK_JSON_INSTANTIATE(tavik::overlay_composite::OverlayCompositeResult);
TAVIK_JSON_INSTANTIATE(tavik::overlay_composite::KeyInputs);
