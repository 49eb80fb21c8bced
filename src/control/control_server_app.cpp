// The control server of the running application: its data folder, its
// version and the methods that reach the session registry, the project
// listing, session starts and card answers.

#include <memory>

#include "control/card_answers.hpp"
#include "control/control_server.hpp"
#include "control/deadline.hpp"
#include "control/external_sessions.hpp"
#include "control/idle_exit.hpp"
#include "control/server_seam.hpp"
#include "control/projects.hpp"
#include "control/session_start.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "tavik-control/endpoint_file.hpp"
#include "tavik/version.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::control {

ControlMethods methods_of(platform::Shell& shell) {
    platform::Shell* app = &shell;
    // Each run of the server has its own: a stop ends that run's waits only.
    auto waits_stop = std::make_shared<WaitStop>();
    ControlMethods methods;
    methods.sessions = [app] {
        auto registry = app->managed().get<ExternalSessions>();
        return registry ? registry->list() : std::vector<SessionInfo>{};
    };
    methods.projects = [app] { return runtime::block_on(projects::list(*app)); };
    methods.session_start = [app, waits_stop](SessionStart request) {
        return runtime::block_on(session_start::start(*app, std::move(request), waits_stop));
    };
    methods.card_answer = [app, waits_stop](CardAnswer request) {
        return runtime::block_on(card_answers::answer(*app, std::move(request), waits_stop));
    };
    methods.session_end = [app](SessionEnd request) -> std::expected<void, std::string> {
        auto registry = app->managed().get<ExternalSessions>();
        if (!registry) return std::unexpected("no open session " + request.session_id);
        return registry->end(request.session_id, std::move(request.summary));
    };
    methods.answered = [app] { idle::arm(*app); };
    methods.stop = [waits_stop] { waits_stop->stop(); };
    return methods;
}

std::expected<void, std::string> ControlServer::start(platform::Shell& shell) {
    if (running()) return {};
    // The folder the client computes (it honours TAVIK_APP_ID), where the
    // preference file lives too: the endpoint must sit beside it.
    auto folder = app_data_dir();
    if (!folder) return std::unexpected("app data dir: " + folder.error());
    auto data_dir = utils::ensure_private_dir(*folder);
    if (!data_dir) return std::unexpected("app data dir: " + data_dir.error().to_string());
    return start(methods_of(shell), *data_dir, std::string(kVersion));
}

}  // namespace tavik::control

namespace tavik::control {

namespace {

std::shared_ptr<ControlServer> control_server_state(platform::AppHandle& app) {
    if (auto server = app.managed().get<ControlServer>()) return server;
    app.managed().manage(std::make_shared<ControlServer>());
    return app.managed().get<ControlServer>();
}

}  // namespace

std::expected<void, std::string> start_control_server(platform::AppHandle& app) {
    auto* shell = dynamic_cast<platform::Shell*>(&app);
    if (shell == nullptr) return std::unexpected(std::string("control server: no application shell"));
    if (!app.managed().get<idle::IdleExit>()) idle::install(*shell);
    return control_server_state(app)->start(*shell);
}

void stop_control_server(platform::AppHandle& app) {
    if (auto server = app.managed().get<ControlServer>()) server->stop();
}

void rearm_idle_exit(platform::AppHandle& app) { idle::arm(app); }

}  // namespace tavik::control
