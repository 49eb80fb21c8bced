#include "app/lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/exit_persistence/durable_state.hpp"
#include "app/exit_persistence/exit_persistence.hpp"
#include "app/exit_persistence/update_install.hpp"
#include "agent/tools/local_turn_roads.hpp"
#include "app_handlers/access_rules.hpp"
#include "platform/app_config.hpp"
#include "app_handlers/exit_persistence.hpp"
#include "app_handlers/permissions.hpp"
#include "project_windows/project_windows.hpp"
#include "control/command_link.hpp"
#include "app_handlers/run_events.hpp"
#include "state/app_lifecycle_log.hpp"
#include "app/app_render_sessions.hpp"
#include "mlt_engine/app_setup.hpp"
#include "app/setup_hook.hpp"
#include "commands/media_bin_clipboard.hpp"
#include "export/export_engine.hpp"
#include "local_models/local_video_state.hpp"
#include "preview/scrub/scrub_hot_ring.hpp"
#include "commands/update_lifecycle.hpp"
#include "commands/update_lifecycle_state.hpp"
#include "crash_marker/crash_marker.hpp"
#include "dreamina_mcp/dreamina_stdio.hpp"
#include "dreamina_mcp/dreamina_cli.hpp"
#include "ai_studio/dreamina_root.hpp"
#include "mcp_connector/dreamina_accounts.hpp"
#include "mcp_connector/kling_upload.hpp"
#include "ipc/command_modules.inc"
#include "ipc/dispatch.hpp"
#include "app/launch_mode_open.hpp"
#include "platform/launch_mode.hpp"
#include "base/panic.hpp"
#include "assets/lut_presets.hpp"
#include "mlt_engine/gpu_choice.hpp"
#include "preview/monitors/program/playback/cache/playback_slot.hpp"
#include "preview/monitors/program/playback/cache/prefetch/render_ahead_app.hpp"
#include "platform/shell.hpp"
#include "preview/metal_preview_state.hpp"
#include "platform/shell_services.hpp"
#include "state/project_sessions.hpp"
#include "server/client.hpp"
#include "server/token_store.hpp"
#include "types/project.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"
#include "tavik/version.hpp"

namespace tavik {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::lib";

bool has_arg(std::span<const std::string> args, std::string_view wanted) {
    return std::ranges::find(args, wanted) != args.end();
}

// What the shell is given once, before the first window: the access rules
// resolved against the services' vocabulary, and the checked package
// information. Built from constants of the build only.
struct AppContext {
    app_handlers::PackageInfo package;
    std::shared_ptr<const app_handlers::AccessAuthority> access;
};

struct ContextJob {
    std::optional<AppContext> context;
    std::string failure;
};

void* build_context(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    try {
        auto package = app_handlers::package_info();
        if (!package) {
            job->failure = "the package version does not parse";
            return nullptr;
        }
        auto access = app_handlers::AccessAuthority::resolve(app_handlers::permission_vocabulary(),
                                                             app_handlers::window_capabilities());
        if (!access) {
            job->failure = access.error();
            return nullptr;
        }
        job->context = AppContext{
            *package, std::make_shared<const app_handlers::AccessAuthority>(std::move(*access))};
    } catch (const std::exception& e) {
        job->failure = e.what();
    }
    return nullptr;
}

// The context is built on a thread of its own with a large stack, as deep
// constant data may need; the start-up waits for it.
AppContext create_context() {
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, &build_context, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(1);
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                     job.failure.c_str());
        std::exit(101);
    }
    return std::move(*job.context);
}

// The setup hook: what needs the running application and its windows, in
// order. A fatal step ends the process here, before the first run event.
void setup(platform::Shell& shell) {
    if (auto done = app_setup::run_setup_hook(shell, app_setup::default_setup_services()); !done) {
        panic("setup failed: " + done.error().to_string());
    }
}

}  // namespace

// The modules and their order come from src/ipc/command_modules.tsv.
void register_commands(ipc::CommandDispatcher& dispatcher) {
    for (const auto& [module, register_module] : command_modules::kModules) {
        if (auto registered = register_module(dispatcher); !registered) {
            log::error(kLogTarget, "commands not registered",
                       {{"module", std::string(module)}, {"error", registered.error().to_string()}});
        }
    }
}

EntryMode entry_mode(std::span<const std::string> args) {
    if (has_arg(args, DREAMINA_MCP_STDIO_ARG)) return EntryMode::dreamina_mcp_stdio;
    if (has_arg(args, REMOVE_COMMAND_PATH_ARG)) return EntryMode::remove_command_path;
    return EntryMode::application;
}

int run_one_shot(EntryMode mode) {
    switch (mode) {
        case EntryMode::dreamina_mcp_stdio:
            return dreamina::stdio::run_stdio_process();
        case EntryMode::remove_command_path:
            if (auto removed = control::command_link::remove_command_for_uninstall(); !removed) {
                std::fprintf(stderr, "tavik command: %s\n", removed.error().c_str());
                return 1;
            }
            return 0;
        case EntryMode::application:
            break;
    }
    return 0;
}

int run(std::vector<std::string> args, platform::RunApp run_app) {
    crash_marker::install_panic_hook();
    launch_mode::prepare_process(args);
    mlt_engine::prefer_cpu_without_gpu();
    // Where the connectors find the Dreamina tool's runtime and program.
    mcp_connector::set_dreamina_places({[] { return dreamina::dreamina_root(); },
                                        [] { return dreamina::find_binary().has_value(); }});
    // Local agents' tool calls reach the executor and the chat's cards.
    commands::agent_tools::local_turn::install_local_turn_roads();

    // Without MLT there is nothing to render: a runtime that cannot start
    // ends the process.
    auto mlt_runtime = app_setup::create_mlt_runtime();
    if (!mlt_runtime) panic("failed to initialize required MLT runtime: " + mlt_runtime.error().message());

    // The main window's state, for the untitled project; the registry of
    // window sessions is managed from the first set-up on.
    auto main_state = state::app::AppState::create(app_setup::untitled_project(), state::app::DEFAULT_UNDO_LIMIT);
    // The render sessions report to the first state's diagnostics registry,
    // which every later window shares.
    auto render_sessions = app_render_sessions::start_render_sessions(
        *mlt_runtime, *main_state->session.mlt_diagnostics, app_render_sessions::render_workers());
    auto sessions = std::make_shared<state::ProjectSessions>(std::move(main_state));

    // One application per user: a second launch hands over and ends here.
    auto dir = utils::runtime_dir();
    if (!dir) {
        std::fprintf(stderr, "tavik-app: no private runtime folder: %s\n", dir.error().to_string().c_str());
        return 1;
    }
    std::error_code cwd_error;
    platform::SecondLaunch self{args, std::filesystem::current_path(cwd_error)};
    auto instance = platform::SingleInstance::acquire(*dir, self);
    if (!instance) {
        std::fprintf(stderr, "tavik-app: %s\n", instance.error().to_string().c_str());
        return 1;
    }
    if (!*instance) {
        log::info(kLogTarget, "handed the launch over to the running instance");
        return 0;
    }

    auto server_client = server::TavikServerClient::create(server::ServerConfig{});
    if (!server_client) panic("failed to build tavik-server http client");
    auto shared_client = std::make_shared<server::TavikServerClient>(std::move(*server_client));
    // Kling's reference imports fetch through this client's download cache.
    mcp_connector::adapters::kling_upload::set_download_client(shared_client);

    const AppContext context = create_context();
    register_commands(ipc::dispatcher());
    // Only this instance runs now: no paste of a running one can be removed.
    commands::media_bin_clipboard::remove_earlier_pastes();

    platform::AppDefinition definition;
    definition.automation = has_arg(args, AUTOMATION_ARG);
    definition.args = std::move(args);
    // The window sessions and the server client are managed state before the
    // setup hook runs.
    definition.setup = [sessions = std::move(sessions), shared_client, runtime = *mlt_runtime,
                        render_sessions = std::move(render_sessions)](platform::Shell& shell) {
        // The runtime, then the five render sessions, come first.
        shell.managed().manage(std::make_shared<mlt::MltRuntime>(runtime));
        app_render_sessions::manage_render_sessions(shell.managed(), render_sessions);
        // The queue worker prepares and renders its items through this engine.
        commands::export_engine::manage_export_engine(shell.managed());
        local_models::manage_local_video_state(shell.managed());
        state::manage_project_sessions(shell.managed(), sessions);
        shell.managed().manage(app_handlers::make_project_windows(shell, sessions));
        shell.managed().manage(shared_client);
        shell.managed().manage(commands::update_lifecycle::make_default_coordinator());
        // What a quit, an update hand-over and any other exit write to disk.
        shell.managed().manage(app_exit_persistence::make_exit_persistence(shell));
        shell.managed().manage(app_exit_persistence::make_durable_stores(shell));
        // Closing a project releases native playback through these two.
        shell.managed().manage(std::make_shared<preview::MetalPreviewState>());
        shell.managed().manage(std::make_shared<mlt_engine::PlaybackFrameCacheSlot>());
        shell.managed().manage(std::make_shared<commands::scrub_hot_ring::ScrubHotRing>());
        commands::metal_preview::program::playback::cache::prefetch::install_render_ahead(shell);
        setup(shell);
    };
    definition.on_run_event = &app_handlers::handle_run_event;
    definition.invoke = [](platform::Shell&, ipc::IpcCall call) { ipc::handle_call(std::move(call)); };
    definition.services = [access = context.access](platform::Shell& shell, std::string_view command,
                                                    const ipc::CallBody& body, std::string_view label) {
        return platform::call_shell_service(shell, *access, command, body, label);
    };
    definition.single_instance = std::move(*instance);
    definition.on_second_launch = [](platform::Shell& shell, const platform::SecondLaunch& launch) {
        launch_mode::on_second_launch(shell, launch.args, launch.working_dir);
    };
    return run_app(std::move(definition));
}

}  // namespace tavik
