#include "commands/local_video_tasks.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/local_video_results.hpp"
#include "commands/local_video_stream.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "local_models/jobs_recovery.hpp"
#include "local_models/local_video_state.hpp"
#include "server/client.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

// The page's slots, read by the journal's own reader so its refusals
// (unknown or repeated keys) come back as the argument's error.
template <>
struct tavik::ipc::JsonArg<std::vector<tavik::local_models::jobs::recovery::LocalTaskLookup>> {
    static std::expected<std::vector<tavik::local_models::jobs::recovery::LocalTaskLookup>, std::string> read(
        const nlohmann::json& value) {
        return tavik::local_models::jobs::recovery::lookups_from_value(value);
    }
};

namespace tavik::commands::local_video_tasks {

namespace {

namespace fs = std::filesystem;
namespace recovery = local_models::jobs::recovery;
using local_video_context::LocalVideoScope;
using local_video_context::Scoped;
using local_video_read::AdmissionTarget;
using local_video_read::StoredResultTarget;
using local_video_read::WindowTarget;
using TaskFailure = std::unexpected<std::string>;

// What every task command reads before its work: the calling window, the
// managed state and the services.
struct TaskCommandInputs {
    std::shared_ptr<state::ProjectSession> window;
    std::shared_ptr<local_models::LocalVideoState> state;
    TaskReadServices services;
};

Scoped<TaskCommandInputs> task_command_inputs(const ipc::IpcCall& call, const TaskReadServicesOf& services_of) {
    auto window = ipc::session_arg(call, "session");
    if (!window) return TaskFailure(std::move(window.error().message));
    auto state = ipc::state_arg<local_models::LocalVideoState>(call, "state");
    if (!state) return TaskFailure(std::move(state.error().message));
    auto services = services_of(call);
    if (!services) return TaskFailure(std::move(services.error()));
    return TaskCommandInputs{std::move(*window), std::move(*state), std::move(*services)};
}

template <class Read>
auto admitted_read(const TaskCommandInputs& inputs, const AdmissionTarget& target, Read read) {
    return local_video_read::access(inputs.window, inputs.services.sources, inputs.services.server, target,
                                    std::move(read), inputs.services.timing);
}

runtime::Task<ipc::Answer> get_local_task(const ipc::IpcCall& call, TaskReadServicesOf services_of) {
    auto task_id = ipc::json_arg<std::string>(call, "taskId");
    if (!task_id) co_return ipc::message_failure(task_id.error().message);
    auto inputs = task_command_inputs(call, services_of);
    if (!inputs) co_return ipc::message_failure(inputs.error());
    auto state = inputs->state;
    const std::string id = std::move(*task_id);
    auto read = [state, &id](const LocalVideoScope& scope) -> Scoped<nlohmann::json> {
        auto store = state->jobs();
        if (!store) return TaskFailure(std::move(store.error()));
        auto job = (*store)->get_for_owners(id, scope.project_root, scope.accessible_owners);
        if (!job) return TaskFailure(std::move(job.error()));
        return local_models::jobs::record_to_value(job->record);
    };
    const AdmissionTarget target = WindowTarget{};
    auto admitted = co_await admitted_read(*inputs, target, std::move(read));
    if (!admitted) co_return ipc::message_failure(admitted.error());
    co_return ipc::json_answer(admitted->second);
}

runtime::Task<ipc::Answer> get_local_file_url(const ipc::IpcCall& call, TaskReadServicesOf services_of) {
    auto task_id = ipc::json_arg<std::string>(call, "taskId");
    if (!task_id) co_return ipc::message_failure(task_id.error().message);
    auto inputs = task_command_inputs(call, services_of);
    if (!inputs) co_return ipc::message_failure(inputs.error());
    auto store = inputs->state->jobs();
    if (!store) co_return ipc::message_failure(store.error());
    auto journal = *store;
    const std::string id = std::move(*task_id);
    auto read = [journal, &id](const LocalVideoScope& scope) {
        return local_video_results::read_result_file(*journal, id, scope);
    };
    const AdmissionTarget target = WindowTarget{};
    auto admitted = co_await admitted_read(*inputs, target, std::move(read));
    if (!admitted) co_return ipc::message_failure(admitted.error());
    co_return ipc::json_answer(nlohmann::json(admitted->second));
}

// A task of any project whose root the page names, read as that project's
// (its journalled root and owner) while the window's project stays still.
runtime::Task<ipc::Answer> resolve_local_result(const ipc::IpcCall& call, TaskReadServicesOf services_of) {
    auto task_id = ipc::json_arg<std::string>(call, "taskId");
    if (!task_id) co_return ipc::message_failure(task_id.error().message);
    auto expected_root = ipc::json_arg<std::string>(call, "expectedProjectRoot");
    if (!expected_root) co_return ipc::message_failure(expected_root.error().message);
    auto inputs = task_command_inputs(call, services_of);
    if (!inputs) co_return ipc::message_failure(inputs.error());

    auto store = inputs->state->jobs();
    if (!store) co_return ipc::message_failure(store.error());
    auto journal = *store;
    const std::string id = std::move(*task_id);
    auto job = journal->get(id);
    if (!job) co_return ipc::message_failure(job.error());
    std::error_code error;
    const fs::path root = fs::canonical(fs::path(*expected_root), error);
    if (error) co_return ipc::message_failure("Local result project is unavailable");
    if (root != fs::path(job->project_root)) co_return ipc::message_failure("Local result belongs to a different project");

    auto read = [journal, &id](const LocalVideoScope& scope) {
        return local_video_results::read_result_file(*journal, id, scope);
    };
    const AdmissionTarget target = StoredResultTarget{root, job->owner};
    auto admitted = co_await admitted_read(*inputs, target, std::move(read));
    if (!admitted) co_return ipc::message_failure(admitted.error());
    co_return ipc::json_answer(nlohmann::json(admitted->second));
}

runtime::Task<ipc::Answer> stream_local_task(const ipc::IpcCall& call, TaskReadServicesOf services_of) {
    auto task_id = ipc::json_arg<std::string>(call, "taskId");
    if (!task_id) co_return ipc::message_failure(task_id.error().message);
    auto inputs = task_command_inputs(call, services_of);
    if (!inputs) co_return ipc::message_failure(inputs.error());
    auto store = inputs->state->jobs();
    if (!store) co_return ipc::message_failure(store.error());
    auto journal = *store;
    auto state = inputs->state;
    const std::string id = std::move(*task_id);
    // Registered under the admission's locks, so only a task the window may
    // read ever gets a stream.
    auto read = [journal, state, &id](const LocalVideoScope& scope) -> Scoped<bool> {
        auto job = journal->get_for_owners(id, scope.project_root, scope.accessible_owners);
        if (!job) return TaskFailure(std::move(job.error()));
        return state->start_stream(id);
    };
    const AdmissionTarget target = WindowTarget{};
    auto admitted = co_await admitted_read(*inputs, target, std::move(read));
    if (!admitted) co_return ipc::message_failure(admitted.error());
    if (admitted->second) {
        local_video_stream::LocalTaskStream stream;
        stream.app = call.app;
        stream.window = inputs->window;
        stream.state = state;
        stream.store = journal;
        stream.sources = inputs->services.sources;
        stream.server = inputs->services.server;
        stream.timing = inputs->services.timing;
        stream.interval = inputs->services.stream_interval;
        stream.task_id = id;
        stream.expected = std::move(admitted->first);
        runtime::spawn(local_video_stream::follow_local_task(std::move(stream)));
    }
    co_return ipc::null_answer();
}

// Two strict captures around the lookup, each under the window's lifecycle
// lock; the lookup itself runs on the blocking pool without it.
runtime::Task<Scoped<LocalVideoScope>> strict_scope_held_still(const TaskCommandInputs& inputs) {
    auto held = co_await inputs.window->state().project.lifecycle->lock();
    co_return co_await local_video_context::capture_scope(inputs.window, inputs.services.sources);
}

bool same_recovery_access(const LocalVideoScope& first, const LocalVideoScope& again) {
    return first.project_root == again.project_root && first.team_id == again.team_id &&
           first.account_epoch == again.account_epoch && first.accessible_owners == again.accessible_owners;
}

runtime::Task<ipc::Answer> find_correlated_local_tasks(const ipc::IpcCall& call, TaskReadServicesOf services_of) {
    auto expected_root = ipc::json_arg<std::string>(call, "expectedProjectRoot");
    if (!expected_root) co_return ipc::message_failure(expected_root.error().message);
    auto lookups = ipc::json_arg<std::vector<recovery::LocalTaskLookup>>(call, "slots");
    if (!lookups) co_return ipc::message_failure(lookups.error().message);
    auto inputs = task_command_inputs(call, services_of);
    if (!inputs) co_return ipc::message_failure(inputs.error());

    auto first = co_await strict_scope_held_still(*inputs);
    if (!first) co_return ipc::message_failure(first.error());
    std::error_code error;
    const fs::path root = fs::canonical(fs::path(*expected_root), error);
    if (error) co_return ipc::message_failure("Local recovery project is unavailable");
    if (root != first->project_root) co_return ipc::message_failure("Local recovery project changed");

    auto work = [state = inputs->state, project = first->project_root, owners = first->accessible_owners,
                 slots = std::move(*lookups)]() -> Scoped<nlohmann::json> {
        auto store = state->jobs();
        if (!store) return TaskFailure(std::move(store.error()));
        auto matches = (*store)->find_correlated_for_owners(project, owners, slots);
        if (!matches) return TaskFailure(std::move(matches.error()));
        return recovery::matches_to_value(*matches);
    };
    Scoped<nlohmann::json> found = TaskFailure(std::string());
    try {
        found = co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& stopped) {
        found = TaskFailure(std::string(stopped.what()));
    }
    if (!found) co_return ipc::message_failure(found.error());

    auto again = co_await strict_scope_held_still(*inputs);
    if (!again) co_return ipc::message_failure(again.error());
    if (!same_recovery_access(*first, *again)) co_return ipc::message_failure("Local recovery access was superseded");
    co_return ipc::json_answer(*found);
}

// The lifecycle lock is held from the first capture to the flag, so the
// window's project cannot change between checking the task's visibility
// and cancelling it; the second capture catches a sign-in or Team change
// that the lock does not cover.
runtime::Task<ipc::Answer> cancel_local_task(const ipc::IpcCall& call, TaskReadServicesOf services_of) {
    auto task_id = ipc::json_arg<std::string>(call, "taskId");
    if (!task_id) co_return ipc::message_failure(task_id.error().message);
    auto inputs = task_command_inputs(call, services_of);
    if (!inputs) co_return ipc::message_failure(inputs.error());
    const std::string id = std::move(*task_id);

    auto held = co_await inputs->window->state().project.lifecycle->lock();
    auto first = co_await local_video_context::capture_scope(inputs->window, inputs->services.sources);
    if (!first) co_return ipc::message_failure(first.error());
    auto store = inputs->state->jobs();
    if (!store) co_return ipc::message_failure(store.error());
    auto visible = (*store)->get_for_owners(id, first->project_root, first->accessible_owners);
    if (!visible) co_return ipc::message_failure(visible.error());
    auto again = co_await local_video_context::capture_scope(inputs->window, inputs->services.sources);
    if (!again) co_return ipc::message_failure(again.error());
    if (!same_recovery_access(*first, *again)) co_return ipc::message_failure("Local task cancellation was superseded");
    auto cancelled = (*store)->cancel(id);
    if (!cancelled) co_return ipc::message_failure(cancelled.error());
    // The journal already says cancelled when this fails.
    if (auto flagged = inputs->state->cancel_execution(id); !flagged) co_return ipc::message_failure(flagged.error());
    co_return ipc::null_answer();
}

using TaskCommandBody = runtime::Task<ipc::Answer> (*)(const ipc::IpcCall&, TaskReadServicesOf);

}  // namespace

TaskReadServicesOf app_task_read_services() {
    return [](const ipc::IpcCall& call) -> Scoped<TaskReadServices> {
        auto client = ipc::state_arg<server::TavikServerClient>(call, "serverClient");
        if (!client) return TaskFailure(std::move(client.error().message));
        TaskReadServices services;
        services.sources = local_video_context::app_scope_sources(*call.app, *client);
        services.server = local_video_read::admission_server(*client);
        return services;
    };
}

Result<void> register_local_video_task_commands(ipc::CommandDispatcher& dispatcher, TaskReadServicesOf services) {
    const std::pair<std::string_view, TaskCommandBody> bodies[] = {
        {"local_video_get_task", &get_local_task},
        {"local_video_get_file_url", &get_local_file_url},
        {"local_video_resolve_result", &resolve_local_result},
        {"local_video_stream_task", &stream_local_task},
        {"local_video_find_correlated_tasks", &find_correlated_local_tasks},
        {"local_video_cancel_task", &cancel_local_task},
    };
    for (const auto& entry : bodies) {
        auto handler = [services, body = entry.second](const ipc::IpcCall& call) { return body(call, services); };
        if (auto ok = ipc::register_async_handler(dispatcher, entry.first, std::move(handler)); !ok) return ok;
    }
    return {};
}

}  // namespace tavik::commands::local_video_tasks
