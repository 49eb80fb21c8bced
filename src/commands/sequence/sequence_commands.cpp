#include "commands/sequence/sequence_commands.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "persistence/active_root.hpp"
#include "sequence/command_support.hpp"
#include "sequence/journal_records.hpp"
#include "sequence/media_bounds.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/editor/speed_ramp_ops.hpp"
#include "state/project_sessions.hpp"
#include "types/project_path.hpp"
#include "utils/text.hpp"

namespace tavik::commands::sequence {

namespace {

namespace fs = std::filesystem;

std::unexpected<TavikError> invalid_sequence_id(const std::string& text) {
    return rejected(fmt::format("Invalid sequence ID: {}", text));
}

Result<fs::path> resolved(const std::string& path) {
    std::error_code ec;
    fs::path real = fs::canonical(fs::path(path), ec);
    if (ec) return std::unexpected(TavikError::io(ec.message()));
    return real;
}

// ---- raw handlers of the commands without a declared row ---------------------

ipc::Answer arg_failure(const ipc::ArgFailure& failure) { return ipc::message_failure(failure.message); }

runtime::Task<ipc::Answer> get_project_state_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    co_return ipc::to_answer(co_await get_project_state(std::move(*session)));
}

runtime::Task<ipc::Answer> get_sequence_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    co_return ipc::to_answer(co_await get_sequence(std::move(*session)));
}

runtime::Task<ipc::Answer> get_sequence_snapshot_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    auto id = ipc::json_arg<utils::Uuid>(call, "sequenceId");
    if (!id) co_return arg_failure(id.error());
    co_return ipc::to_answer(co_await get_sequence_snapshot(std::move(*session), *id));
}

runtime::Task<ipc::Answer> set_active_sequence_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    auto id = ipc::json_arg<std::string>(call, "sequenceId");
    if (!id) co_return arg_failure(id.error());
    co_return ipc::to_answer(co_await set_active_sequence(std::move(*session), std::move(*id)));
}

runtime::Task<ipc::Answer> rename_sequence_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    auto id = ipc::json_arg<std::string>(call, "sequenceId");
    if (!id) co_return arg_failure(id.error());
    auto name = ipc::json_arg<std::string>(call, "newName");
    if (!name) co_return arg_failure(name.error());
    co_return ipc::to_answer(co_await rename_sequence(std::move(*session), std::move(*id), std::move(*name)));
}

runtime::Task<ipc::Answer> duplicate_sequence_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    auto source = ipc::json_arg<std::string>(call, "sourceSequenceId");
    if (!source) co_return arg_failure(source.error());
    auto name = ipc::json_arg<std::string>(call, "name");
    if (!name) co_return arg_failure(name.error());
    auto width = ipc::json_arg<std::uint32_t>(call, "width");
    if (!width) co_return arg_failure(width.error());
    auto height = ipc::json_arg<std::uint32_t>(call, "height");
    if (!height) co_return arg_failure(height.error());
    co_return ipc::to_answer(
        co_await duplicate_sequence(std::move(*session), std::move(*source), std::move(*name), *width, *height));
}

runtime::Task<ipc::Answer> create_sequence_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    auto name = ipc::json_arg<std::string>(call, "name");
    if (!name) co_return arg_failure(name.error());
    auto width = ipc::json_arg<std::uint32_t>(call, "width");
    if (!width) co_return arg_failure(width.error());
    auto height = ipc::json_arg<std::uint32_t>(call, "height");
    if (!height) co_return arg_failure(height.error());
    auto fps = ipc::json_arg<double>(call, "fps");
    if (!fps) co_return arg_failure(fps.error());
    auto root = ipc::optional_json_arg<std::string>(call, "expectedProjectRoot");
    if (!root) co_return arg_failure(root.error());
    co_return ipc::to_answer(co_await create_sequence(std::move(*session), std::move(*name), *width, *height, *fps,
                                                      std::move(*root)));
}

runtime::Task<ipc::Answer> create_sequence_from_preset_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return arg_failure(session.error());
    auto preset = ipc::json_arg<types::preset::SequencePreset>(call, "preset");
    if (!preset) co_return arg_failure(preset.error());
    auto name = ipc::optional_json_arg<std::string>(call, "name");
    if (!name) co_return arg_failure(name.error());
    co_return ipc::to_answer(co_await settings::create_sequence_from_preset(std::move(*session), *preset,
                                                                            std::move(*name)));
}

}  // namespace

runtime::Task<Result<ipc::JsonText>> get_project_state(SessionPtr session) {
    state::app::AppState& app = session->state();
    {
        auto open = co_await app.project.project_open.read();
        if (!*open) co_return ipc::JsonText{"null"};
    }
    auto project = co_await app.project.project.read();
    auto text = types::project_answer_text(&*project);
    if (!text) co_return std::unexpected(TavikError::serialization("JSON error: " + text.error().message()));
    co_return ipc::JsonText{std::move(*text)};
}

runtime::Task<Result<types::Sequence>> get_sequence(SessionPtr session) {
    auto project = co_await session->state().project.project.read();
    auto index = active_sequence_index(*project);
    if (!index) co_return std::unexpected(std::move(index.error()));
    co_return project->sequences[*index];
}

runtime::Task<Result<VersionedSequenceSnapshot>> get_sequence_snapshot(SessionPtr session, utils::Uuid sequence_id) {
    auto project = co_await session->state().project.project.read();
    const types::Sequence* sequence = find_sequence(*project, sequence_id);
    if (!sequence) co_return rejected(fmt::format("Sequence {} not found", sequence_id.to_string()));
    co_return VersionedSequenceSnapshot{*sequence, sequence->version};
}

runtime::Task<Result<types::Sequence>> activate_sequence(state::app::AppState& app, utils::Uuid sequence_id) {
    bool changed = false;
    types::Sequence copy;
    {
        auto project = co_await app.project.project.write();
        const types::Sequence* sequence = find_sequence(*project, sequence_id);
        if (!sequence) co_return rejected(fmt::format("Sequence {} not found", sequence_id.to_string()));
        copy = *sequence;
        if (project->active_sequence_id != sequence_id) {
            project->active_sequence_id = sequence_id;
            project->is_dirty = true;
            app.bump_sequence_version();
            changed = true;
        }
    }
    if (changed) co_await app.project.dirty->mark_meta();
    co_return copy;
}

runtime::Task<Result<types::Sequence>> set_active_sequence(SessionPtr session, std::string sequence_id) {
    const auto id = utils::Uuid::parse(sequence_id);
    if (!id) co_return invalid_sequence_id(sequence_id);
    co_return co_await activate_sequence(session->state(), *id);
}

runtime::Task<Result<void>> rename_sequence(SessionPtr session, std::string sequence_id, std::string new_name) {
    if (utils::trim_unicode_space(new_name).empty()) co_return rejected("Sequence name cannot be empty");
    const auto id = utils::Uuid::parse(sequence_id);
    if (!id) co_return invalid_sequence_id(sequence_id);
    state::app::AppState& app = session->state();
    {
        auto project = co_await app.project.project.write();
        types::Sequence* sequence = find_sequence(*project, *id);
        // The id as the page sent it.
        if (!sequence) co_return rejected(fmt::format("Sequence {} not found", sequence_id));
        sequence->name = new_name;
        ++sequence->version;
        journal::push_rename(app, *project, *id, new_name);
        project->is_dirty = true;
        app.bump_sequence_version();
    }
    co_await app.project.dirty->mark_sequence(*id);
    co_return Result<void>{};
}

runtime::Task<Result<types::Sequence>> duplicate_sequence(SessionPtr session, std::string source_sequence_id,
                                                          std::string name, std::uint32_t width,
                                                          std::uint32_t height) {
    const auto id = utils::Uuid::parse(source_sequence_id);
    if (!id) co_return invalid_sequence_id(source_sequence_id);
    state::app::AppState& app = session->state();
    // Held across the append, the journal entry and the dirty marks, so a
    // save or rollback never sees the copy half made.
    state::LifecycleGuard lifecycle = co_await app.project.lifecycle->lock();
    auto duplicating = duplicate_sequence_in(app, *id, std::move(name), width, height);
    Result<types::Sequence> copy = co_await std::move(duplicating);
    co_return copy;
}

runtime::Task<Result<types::Sequence>> duplicate_sequence_in(state::app::AppState& app, utils::Uuid source_id,
                                                             std::string name, std::uint32_t width,
                                                             std::uint32_t height) {
    types::Sequence copy;
    {
        auto project = co_await app.project.project.write();
        const types::Sequence* source = find_sequence(*project, source_id);
        if (!source) co_return rejected(fmt::format("Source sequence {} not found", source_id.to_string()));
        copy = deep_clone_sequence(std::move(name), *source, width, height);
        project->sequences.push_back(copy);
        journal::push_create(app, *project, copy, project->sequences.size() - 1);
        project->is_dirty = true;
        app.bump_sequence_version();
    }
    co_await app.project.dirty->mark_sequence(copy.id);
    co_await app.project.dirty->mark_project_header();
    co_return copy;
}

runtime::Task<Result<types::Sequence>> create_sequence_with_format_in(state::app::AppState& app,
                                                                      SequenceFormat format) {
    if (utils::trim_unicode_space(format.name).empty()) co_return rejected("Sequence name cannot be empty");
    if (format.width == 0 || format.height == 0) {
        co_return rejected(fmt::format("Invalid sequence dimensions: {}x{}", format.width, format.height));
    }
    // Written so that a NaN rate is refused too.
    if (!(format.fps > 0.0)) co_return rejected(fmt::format("Invalid frame rate: {}", format.fps));

    types::Sequence created;
    {
        auto project = co_await app.project.project.write();
        created.id = utils::Uuid::v4();
        created.name = std::move(format.name);
        created.width = format.width;
        created.height = format.height;
        created.fps = format.fps;
        created.sample_rate = format.sample_rate;
        created.pixel_aspect_ratio = format.pixel_aspect_ratio;
        created.field_order = format.field_order;
        created.tracks = make_default_tracks();
        created.color.working_space = project->project_settings.color.default_working_space;
        created.color.display = project->project_settings.color.default_display;
        created.master_volume = 1.0;
        project->active_sequence_id = created.id;
        project->sequences.push_back(created);
        journal::push_create(app, *project, created, project->sequences.size() - 1);
        project->is_dirty = true;
        app.bump_sequence_version();
    }
    co_await app.project.dirty->mark_sequence(created.id);
    co_await app.project.dirty->mark_project_header();
    co_await app.project.dirty->mark_meta();
    co_return created;
}

runtime::Task<Result<types::Sequence>> create_sequence(SessionPtr session, std::string name, std::uint32_t width,
                                                       std::uint32_t height, double fps,
                                                       std::optional<std::string> expected_project_root) {
    state::app::AppState& app = session->state();
    // Held to the end, so the root checked is the root changed.
    state::LifecycleGuard lifecycle = co_await app.project.lifecycle->lock();
    if (expected_project_root) {
        std::optional<std::string> root;
        {
            root = co_await project::media_actions::active_project_root(app);
        }
        if (!root) co_return rejected("No project is open");
        auto real_root = resolved(*root);
        if (!real_root) co_return std::unexpected(std::move(real_root.error()));
        auto real_expected = resolved(*expected_project_root);
        if (!real_expected) co_return std::unexpected(std::move(real_expected.error()));
        if (*real_root != *real_expected) co_return rejected("project changed before sequence operation");
    }
    // A named argument: GCC 12 destroys a braced temporary inside a co_await
    // expression twice.
    SequenceFormat format{std::move(name), width, height, fps};
    co_return co_await create_sequence_with_format_in(app, std::move(format));
}

Result<void> register_sequence_commands(ipc::CommandDispatcher& dispatcher) {
    const std::pair<std::string_view, ipc::AsyncHandler> raw[] = {
        {"get_project_state", &get_project_state_call},
        {"get_sequence", &get_sequence_call},
        {"get_sequence_snapshot", &get_sequence_snapshot_call},
        {"set_active_sequence", &set_active_sequence_call},
        {"rename_sequence", &rename_sequence_call},
        {"duplicate_sequence", &duplicate_sequence_call},
        {"create_sequence", &create_sequence_call},
        {"create_sequence_from_preset", &create_sequence_from_preset_call},
    };
    for (const auto& [name, handler] : raw) {
        if (auto done = ipc::register_async_handler(dispatcher, name, handler); !done) return done;
    }
    if (auto done = ipc::bind_command(dispatcher, "list_sequence_presets", &settings::list_sequence_presets); !done) {
        return done;
    }
    if (auto done = ipc::bind_command(
            dispatcher, "create_sequence_with_settings", &settings::create_sequence_with_settings,
            ipc::arg::session("state"), ipc::arg::json<std::string>("name"), ipc::arg::json<std::uint32_t>("width"),
            ipc::arg::json<std::uint32_t>("height"), ipc::arg::json<double>("fps"),
            ipc::arg::optional<float>("pixelAspectRatio"), ipc::arg::optional<std::uint32_t>("audioSampleRateHz"),
            ipc::arg::optional<types::FieldOrder>("fieldOrder"));
        !done) {
        return done;
    }
    return ipc::bind_command(dispatcher, "preview_speed_ramp_duration", &speed_ramp::preview_speed_ramp_duration,
                             ipc::arg::session("state"), ipc::arg::json<utils::Uuid>("sequenceId"),
                             ipc::arg::json<utils::Uuid>("clipId"),
                             ipc::arg::json<std::vector<types::Keyframe<double>>>("sourcePoints"));
}

}  // namespace tavik::commands::sequence

namespace tavik::commands::sequence::settings {

runtime::Task<Result<types::Sequence>> create_sequence_with_settings(
    SessionPtr session, std::string name, std::uint32_t width, std::uint32_t height, double fps,
    std::optional<float> pixel_aspect_ratio, std::optional<std::uint32_t> audio_sample_rate_hz,
    std::optional<types::FieldOrder> field_order) {
    const float aspect = pixel_aspect_ratio.value_or(1.0f);
    if (!std::isfinite(aspect) || !(aspect > 0.0f)) {
        co_return rejected(fmt::format("Invalid pixel aspect ratio: {}", aspect));
    }
    state::app::AppState& app = session->state();
    state::LifecycleGuard lifecycle = co_await app.project.lifecycle->lock();
    SequenceFormat format{std::move(name), width, height, fps, audio_sample_rate_hz.value_or(48000), aspect,
                          field_order.value_or(types::FieldOrder::Progressive)};
    co_return co_await create_sequence_with_format_in(app, std::move(format));
}

runtime::Task<Result<types::Sequence>> create_sequence_from_preset(SessionPtr session,
                                                                   types::preset::SequencePreset preset,
                                                                   std::optional<std::string> name) {
    const types::preset::PresetValues& values = types::preset::values_of(preset);
    std::string chosen = name ? std::move(*name) : std::string(values.label);
    co_return co_await create_sequence_with_settings(std::move(session), std::move(chosen), values.width,
                                                     values.height, values.fps, values.pixel_aspect_ratio,
                                                     types::preset::PresetValues::sample_rate, values.field_order);
}

}  // namespace tavik::commands::sequence::settings

namespace tavik::commands::sequence::speed_ramp {

runtime::Task<Result<types::Time>> preview_speed_ramp_duration(SessionPtr session, utils::Uuid sequence_id,
                                                               utils::Uuid clip_id,
                                                               std::vector<types::Keyframe<double>> source_points) {
    auto project = co_await session->state().project.project.read();
    const types::Sequence* sequence = find_sequence(*project, sequence_id);
    if (!sequence) co_return rejected("Speed ramp sequence is no longer open");
    if (auto valid = validate_source_points(*sequence, project->media_items, clip_id, source_points); !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    auto plan = state::editor::speed_ramp_duration(*sequence, clip_id, source_points);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    co_return plan->duration;
}

}  // namespace tavik::commands::sequence::speed_ramp
