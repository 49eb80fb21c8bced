#include "commands/color_match/seam.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "ai_studio/media/media_files.hpp"
#include "ai_studio/work_folder.hpp"
#include "audio/audio_source.hpp"
#include "commands/ai_studio_media/answer_forms.hpp"
#include "commands/ai_studio_media/expected_project.hpp"
#include "commands/color_match/seam_render.hpp"
#include "generation/v2v_mlt.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/path_components.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/siphash.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::color_match::seam {

namespace fs = std::filesystem;
using ai_studio_provenance::GenerationProvenance;

namespace {

constexpr audio_source::AnalysisCaller kSeamRenderSlot{"seamMatch", std::chrono::seconds(30),
                                                       "timed out waiting for a seam correction render slot",
                                                       audio_source::kRenderLimiterClosed};
constexpr const char* kSeamCopyNames[3] = {"source.mp4", "first.image", "last.image"};

TavikError seam_io_error(const std::error_code& ec, const fs::path& path) {
    return TavikError::from_io(ec, utils::lossy_utf8(path.native()) + ": " + ec.message());
}

// The text an error carries, for the kinds the render steps give.
std::string seam_error_text(const TavikError& error) {
    if (const auto* io = error.as<error_kind::Io>()) return io->text;
    if (const auto* rejected_edit = error.as<error_kind::EditRejected>()) return rejected_edit->reason;
    if (const auto* internal = error.as<error_kind::Internal>()) return internal->text;
    return error.to_string();
}

// The inputs as captured under the project locks: where the clip will land
// (or already lies) and the working copies.
struct SeamPrepared {
    fs::path media;
    fs::path destination;
    bool reused = false;
};

Result<void> copy_seam_inputs(const std::array<SeamKeyInput, 3>& inputs, const fs::path& work) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::error_code ec;
        fs::copy_file(inputs[i].path, work / kSeamCopyNames[i], fs::copy_options::none, ec);
        if (ec) return std::unexpected(seam_io_error(ec, inputs[i].path));
    }
    return {};
}

runtime::Task<Result<SeamPrepared>> prepare_seam_inputs(state::app::AppState& state, fs::path work,
                                                        std::array<std::string, 3> given,
                                                        std::string expected_root) {
    auto held = co_await state.project.lifecycle->lock();
    auto media = co_await ai_studio_media::expected_media_dir(state, expected_root, kSeamProjectChanged);
    if (!media) co_return std::unexpected(std::move(media.error()));
    auto workspace = co_await ai_studio_media::lock_media_workspace(*media);
    if (!workspace) co_return std::unexpected(std::move(workspace.error()));
    auto capture = [media = *media, given = std::move(given), work]() -> Result<SeamPrepared> {
        auto inputs = captured_seam_inputs(media, given);
        if (!inputs) return std::unexpected(std::move(inputs.error()));
        SeamPrepared prepared{media, media / "results" / seam_file_name(input_key(*inputs)), false};
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(prepared.destination, ec))) {
            prepared.reused = true;
            return prepared;
        }
        auto copied = copy_seam_inputs(*inputs, work);
        if (!copied) return std::unexpected(std::move(copied.error()));
        return prepared;
    };
    auto capturing = runtime::spawn_blocking(std::move(capture));
    auto prepared = co_await std::move(capturing);
    co_return prepared;
}

runtime::Task<Result<std::optional<seam_transfer::SeamFit>>> render_seam_match(
    std::shared_ptr<state::app::AppState> state, std::shared_ptr<mlt::MltRuntime> runtime, fs::path work) {
    // Named: GCC 12 may destroy a temporary of a co_await expression twice.
    std::string start_copy = (work / kSeamCopyNames[0]).string();
    std::shared_ptr<const mlt::MltRuntime> reader = runtime;
    auto item = co_await v2v_mlt::load_v2v_source(std::move(reader), std::move(start_copy));
    if (!item) co_return std::unexpected(std::move(item.error()));
    auto plan = v2v_mlt::MltV2vPlan::build_trim(*item, 0.0, item->media_info.duration);
    if (!plan) co_return std::unexpected(rejected(plan.error()));
    auto permit = co_await audio_source::take_analysis_permit(state->render.render_slots, kSeamRenderSlot);
    if (!permit) co_return std::unexpected(rejected(seam_error_text(permit.error())));
    SeamInputs inputs{work / kSeamCopyNames[0], work / kSeamCopyNames[1], work / kSeamCopyNames[2]};
    auto render = [runtime, plan = std::move(*plan), inputs = std::move(inputs), output = work / "matched.mp4"] {
        return render_match(*runtime, plan, inputs, output);
    };
    auto joined = co_await audio_source::join_blocking(std::move(render));
    permit->release();
    if (!joined) co_return std::unexpected(rejected(joined.error()));
    co_return std::move(*joined);
}

// Copies the matched clip beside the destination and renames it into place,
// never over a clip another call landed meanwhile. Blocking.
Result<void> publish_seam_clip(const fs::path& matched, const fs::path& destination) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(destination, ec))) return {};
    fs::path temporary = destination;
    temporary.replace_extension(utils::Uuid::v4().to_string() + ".tmp");
    fs::copy_file(matched, temporary, fs::copy_options::none, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(seam_io_error(ec, temporary));
    }
    auto renamed = utils::rename_noreplace(temporary, destination);
    std::error_code ignored;
    if (!renamed) fs::remove(temporary, ignored);
    if (!renamed && renamed.error() != std::errc::file_exists) {
        return std::unexpected(seam_io_error(renamed.error(), destination));
    }
    return {};
}

// The landed clip (new or reused), or none when the curves
// would not help.
runtime::Task<Result<std::optional<fs::path>>> seam_outcome(std::shared_ptr<state::ProjectSession> session,
                                                             std::shared_ptr<mlt::MltRuntime> runtime, fs::path work,
                                                             std::array<std::string, 3> given,
                                                             std::string expected_root) {
    auto& state = session->state();
    auto prepared = co_await prepare_seam_inputs(state, work, std::move(given), expected_root);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    if (prepared->reused) co_return std::optional<fs::path>(prepared->destination);
    auto fit = co_await render_seam_match(session->shared_state(), std::move(runtime), work);
    if (!fit) co_return std::unexpected(std::move(fit.error()));
    if (!*fit) co_return std::optional<fs::path>();

    auto held = co_await state.project.lifecycle->lock();
    auto media = co_await ai_studio_media::expected_media_dir(state, expected_root, kSeamProjectChanged);
    if (!media) co_return std::unexpected(std::move(media.error()));
    auto workspace = co_await ai_studio_media::lock_media_workspace(*media);
    if (!workspace) co_return std::unexpected(std::move(workspace.error()));
    const fs::path destination = *media / "results" / prepared->destination.filename();
    auto publish = [matched = work / "matched.mp4", destination] { return publish_seam_clip(matched, destination); };
    auto publishing = runtime::spawn_blocking(std::move(publish));
    auto published = co_await std::move(publishing);
    if (!published) co_return std::unexpected(std::move(published.error()));
    co_return std::optional<fs::path>(destination);
}

}  // namespace

std::uint64_t input_key(std::span<const SeamKeyInput> inputs) {
    utils::SipHash13 hasher;
    hasher.write(kSeamKeyVersion);
    hasher.write_u8(0xFF);
    for (const SeamKeyInput& input : inputs) {
        hasher.write(input.path.native());
        hasher.write_u8(0xFF);
        hasher.write_le(input.size);
        hasher.write_le(input.modified_secs);
        hasher.write_le(input.modified_nanos);
    }
    return hasher.finish();
}

std::string seam_file_name(std::uint64_t key) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(key));
    return std::string("seam-") + hex + ".mp4";
}

Result<std::array<SeamKeyInput, 3>> captured_seam_inputs(const fs::path& media, const std::array<std::string, 3>& given) {
    std::error_code ec;
    const fs::path root = fs::canonical(media, ec);
    if (ec) return std::unexpected(seam_io_error(ec, media));
    std::array<SeamKeyInput, 3> inputs;
    for (std::size_t i = 0; i < given.size(); ++i) {
        inputs[i].path = fs::canonical(fs::path(given[i]), ec);
        if (ec) return std::unexpected(seam_io_error(ec, given[i]));
    }
    for (SeamKeyInput& input : inputs) {
        std::string rest;
        if (!utils::strip_path_prefix(input.path.native(), root.native(), rest) || rest.empty()) {
            return std::unexpected(TavikError::edit_rejected(kSeamInputsNotCaptured));
        }
        struct stat info{};
        if (::lstat(input.path.c_str(), &info) != 0) {
            return std::unexpected(seam_io_error(std::error_code(errno, std::generic_category()), input.path));
        }
        // A folder or device inside the media folder is no captured media.
        if (!S_ISREG(info.st_mode)) return std::unexpected(TavikError::edit_rejected(kSeamInputsNotCaptured));
        input.size = static_cast<std::uint64_t>(info.st_size);
        input.modified_secs = static_cast<std::int64_t>(info.st_mtim.tv_sec);
        input.modified_nanos = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
    }
    return inputs;
}

runtime::Task<Result<std::string>> match_generated_video_seams(std::shared_ptr<state::ProjectSession> session,
                                                               std::shared_ptr<mlt::MltRuntime> runtime,
                                                               std::string source_path, std::string start_frame_path,
                                                               std::string end_frame_path,
                                                               std::string expected_project_root,
                                                               std::optional<GenerationProvenance> provenance) {
    auto work = ai_studio::private_work_folder("tavik-seam");
    if (!work) co_return std::unexpected(std::move(work.error()));
    std::array<std::string, 3> given{source_path, std::move(start_frame_path), std::move(end_frame_path)};
    auto outcome = co_await seam_outcome(session, std::move(runtime), *work, std::move(given), expected_project_root);
    co_await v2v_mlt::cleanup_session_dir(*work);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (!*outcome) co_return source_path;
    const fs::path destination = std::move(**outcome);
    if (provenance) {
        auto& state = session->state();
        Result<fs::path> media;
        {
            auto held = co_await state.project.lifecycle->lock();
            media = co_await ai_studio_media::expected_media_dir(state, expected_project_root, kSeamProjectChanged);
        }
        if (!media) co_return std::unexpected(std::move(media.error()));
        co_await ai_studio_provenance::record(destination, *media, std::move(*provenance));
    }
    co_return ai_studio_media::path_answer(destination);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "match_generated_video_seams", &match_generated_video_seams,
                             ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("runtime"),
                             ipc::arg::json<std::string>("sourcePath"), ipc::arg::json<std::string>("startFramePath"),
                             ipc::arg::json<std::string>("endFramePath"),
                             ipc::arg::json<std::string>("expectedProjectRoot"),
                             ipc::arg::optional<GenerationProvenance>("provenance"));
}

}  // namespace tavik::commands::color_match::seam
