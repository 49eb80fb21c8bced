#include "server/collab_session.hpp"

#include <condition_variable>
#include <mutex>

#include "server/project_sync.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/collab.hpp"
#include "server/collab_connection.hpp"
#include "server/collab_log_target.hpp"
#include "server/collab_outbox.hpp"
#include "server/collab_roster.hpp"
#include "server/token_store.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"
#include "utils/lock_ext.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::server::collab {

namespace {

enum class SessionExit { Reconnect, Superseded, Refused, AccessRevoked };

// Tasks still running, so that a test (or the exit) can wait for them.
struct TaskCount {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
};
TaskCount& task_count() {
    static TaskCount count;
    return count;
}
struct CountedTask {
    CountedTask() {
        std::lock_guard lock(task_count().mutex);
        ++task_count().running;
    }
    ~CountedTask() {
        std::lock_guard lock(task_count().mutex);
        --task_count().running;
        task_count().changed.notify_all();
    }
    CountedTask(const CountedTask&) = delete;
    CountedTask& operator=(const CountedTask&) = delete;
};

// What the session and its two tasks share.
struct Core {
    explicit Core(std::string project) : project_id(std::move(project)) {}

    const std::string project_id;
    utils::NamedMutex outbox_mutex{"collab outbox"};
    outbox::Outbox outbox = outbox::Outbox::open(std::nullopt);  // guarded by outbox_mutex
    bool retired = false;  // guarded by outbox_mutex: a stopped session writes no file any more
    utils::NamedMutex roster_mutex{"collab roster"};
    roster::Roster roster;  // guarded by roster_mutex
    utils::NamedMutex ended_mutex{"collab session end"};
    std::optional<std::string> ended;  // guarded by ended_mutex
    std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    std::shared_ptr<Mailbox> pull_mailbox = std::make_shared<Mailbox>();
    Connection connection;
    std::mutex emit_mutex;
    bool stopped = false;  // guarded by emit_mutex: no event after a stop

    // Runs `change` on the outbox unless the session was stopped.
    template <class F>
    auto with_outbox(F change) {
        auto held = outbox_mutex.lock_or_poison();
        using R = std::invoke_result_t<F&, outbox::Outbox&>;
        if (retired) return R();
        return change(outbox);
    }

    void set_ended(std::string reason) {
        auto held = ended_mutex.lock_or_poison();
        ended = std::move(reason);
    }

    bool emit(platform::AppHandle* app, std::string_view event, const nlohmann::json& payload) {
        std::lock_guard lock(emit_mutex);
        if (stopped || app == nullptr) return false;
        app->emit_all(event, payload);
        return true;
    }

    bool status(platform::AppHandle* app, std::string_view state,
                const std::optional<std::pair<std::string, std::string>>& code = std::nullopt) {
        std::lock_guard lock(emit_mutex);
        if (stopped) return false;
        emit_status(app, project_id, state, code);
        return true;
    }

    void stop() {
        {
            std::lock_guard lock(emit_mutex);
            stopped = true;
        }
        {
            auto held = outbox_mutex.lock_or_poison();
            retired = true;
        }
        mailbox->abort();
        pull_mailbox->abort();
        connection.abort();
    }
};

class Session final : public LiveSession {
public:
    explicit Session(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    ~Session() override { core_->stop(); }

    std::string project_id() const override { return core_->project_id; }

    bool queue(std::string frame_text, bool presence) override {
        core_->with_outbox([&](outbox::Outbox& box) { box.push(std::move(frame_text), presence); });
        return core_->mailbox->wake();
    }

    std::expected<void, std::string> queue_document(std::string text, bool needs_disk) {
        const bool unsaved = core_->with_outbox([&](outbox::Outbox& box) {
            box.push(std::move(text), false);
            return needs_disk && box.persistence_failed();
        });
        if (unsaved) return std::unexpected(std::string("document could not be saved locally"));
        if (!core_->mailbox->wake()) return std::unexpected(std::string("document transport stopped"));
        return {};
    }

    void answered() {
        if (!core_->connected->load()) core_->mailbox->notify();
    }

    nlohmann::json status() const {
        nlohmann::json out;
        {
            auto held = core_->roster_mutex.lock_or_poison();
            out = core_->roster.snapshot();
        }
        out["project_id"] = core_->project_id;
        out["connected"] = core_->connected->load();
        {
            auto held = core_->ended_mutex.lock_or_poison();
            out["ended"] = core_->ended ? nlohmann::json(*core_->ended) : nlohmann::json(nullptr);
        }
        const auto& counters = frame_counters();
        out["frames"] = {{"received", counters.received.load()},
                         {"emitted", counters.emitted.load()},
                         {"dropped_foreign_project", counters.dropped_foreign_project.load()}};
        {
            auto held = core_->outbox_mutex.lock_or_poison();
            out["outbox"] = core_->outbox.snapshot();
        }
        return out;
    }

    void stop() { core_->stop(); }

private:
    std::shared_ptr<Core> core_;
};

std::shared_ptr<Session> current() { return std::dynamic_pointer_cast<Session>(live_session()); }

std::optional<std::filesystem::path> outbox_path(std::string_view project_id) {
    auto uuid = utils::Uuid::parse(project_id);
    if (!uuid) return std::nullopt;
    return token_store::sibling_path("collab-outbox-" + uuid->to_string() + ".json");
}

// Writes the outbox into the socket until nothing is left to send.
runtime::Task<bool> drain(const std::shared_ptr<Core>& core, const std::shared_ptr<reconnect::WebSocket>& socket) {
    for (;;) {
        outbox::Outgoing next = core->with_outbox([](outbox::Outbox& box) { return box.next_to_send(); });
        std::optional<std::uint64_t> id;
        std::string text;
        if (auto* queued = std::get_if<outbox::Queued>(&next)) {
            id = queued->id;
            text = std::move(queued->text);
        } else if (auto* transient = std::get_if<outbox::Transient>(&next)) {
            text = std::move(transient->text);
        } else {
            co_return true;
        }
        if (auto failed = co_await write_text(socket, text)) {
            core->with_outbox([](outbox::Outbox& box) { box.record_send_failure(); });
            log::warn(kLogTarget, "collab: outbound frame failed", {{"error", *failed}});
            co_return false;
        }
        if (id) {
            // Removing a frame without commit id rewrites the file: off the
            // run time's workers.
            const std::uint64_t sent = *id;
            co_await runtime::spawn_blocking([&] { core->with_outbox([&](outbox::Outbox& box) { box.mark_sent(sent); }); });
        }
    }
}

runtime::Task<void> dispatch(const std::shared_ptr<Core>& core, platform::AppHandle* app, const std::string& text) {
    auto parsed = json::parse_value(text);
    if (!parsed) {
        log::warn(kLogTarget, "collab: undecodable frame", {{"error", parsed.error().to_string()}});
        co_return;
    }
    const nlohmann::json& frame = *parsed;
    frame_counters().received.fetch_add(1);
    const std::optional<std::string> type = string_member(frame, "type");
    if (type == "ops" || type == "doc.sync" || type == "doc.update") {
        if (auto commit = string_member(frame, "commit_id")) {
            co_await runtime::spawn_blocking(
                [&] { core->with_outbox([&](outbox::Outbox& box) { box.acknowledge(*commit); }); });
        }
    }
    std::optional<bool> open;
    if (type == "project_files_changed" || type == "document_committed") {
        open = co_await is_open_project(app, core->project_id);
        if (*open) wake_project_sync(app, frame);
        if (type == "document_committed") co_return;
    }
    const auto event = event_for(type);
    if (!event) co_return;
    if (!open) open = co_await is_open_project(app, core->project_id);
    if (!*open) {
        frame_counters().dropped_foreign_project.fetch_add(1);
        log::warn(kLogTarget, "collab: inbound frame dropped, the room is not the open project",
                  {{"room", core->project_id}, {"frame_type", type.value_or("")}});
        co_return;
    }
    if (*event == "collab://peers") {
        nlohmann::json snapshot;
        {
            auto held = core->roster_mutex.lock_or_poison();
            snapshot = core->roster.apply(frame);
        }
        if (core->emit(app, *event, snapshot)) frame_counters().emitted.fetch_add(1);
    } else if (core->emit(app, *event, frame)) {
        frame_counters().emitted.fetch_add(1);
    }
}

std::atomic<std::uint64_t> connection_serial{0};

// One connected period, from the open socket to the exit it ends with.
runtime::Task<SessionExit> connected_period(const std::shared_ptr<Core>& core, platform::AppHandle* app,
                                           const std::shared_ptr<reconnect::WebSocket>& socket,
                                           std::chrono::milliseconds& backoff) {
    const std::uint64_t serial = ++connection_serial;
    core->connected->store(true);
    const auto started = time_source()->steady_now();
    core->with_outbox([](outbox::Outbox& box) { box.mark_all_unsent(); });
    socket->start_reading([mailbox = core->mailbox, serial](reconnect::Inbound inbound) {
        mailbox->post_socket(serial, std::move(inbound));
    });
    SessionExit exit = SessionExit::Reconnect;
    if (co_await drain(core, socket)) {
        core->status(app, "connected");
        if (co_await is_open_project(app, core->project_id)) flush_open_project(app);
        for (bool running = true; running;) {
            std::optional<Mailbox::Event> event;
            if (co_await core->mailbox->wait(true, false, event) == Mailbox::Woken::Aborted) break;
            if (event->kind == Mailbox::Event::Kind::Wake) {
                if (!co_await drain(core, socket)) running = false;
                continue;
            }
            if (event->connection != serial) continue;  // left over from an earlier socket
            const reconnect::Inbound& inbound = event->inbound;
            switch (inbound.kind) {
                case reconnect::Inbound::Kind::Text:
                    co_await dispatch(core, app, inbound.text);
                    break;
                case reconnect::Inbound::Kind::Close:
                    if (inbound.code == kCloseSuperseded) {
                        exit = SessionExit::Superseded;
                    } else if (inbound.code == kCloseAccessRevoked) {
                        exit = SessionExit::AccessRevoked;
                    }
                    running = false;
                    break;
                case reconnect::Inbound::Kind::Error:
                    log::warn(kLogTarget, "collab: websocket stream error", {{"error", inbound.text}});
                    running = false;
                    break;
                case reconnect::Inbound::Kind::End:
                    running = false;
                    break;
            }
        }
    }
    core->connection.drop_socket();
    core->connected->store(false);
    if (time_source()->steady_now() - started >= std::chrono::seconds(1)) backoff = kFirstBackoff;
    co_return exit;
}

runtime::Task<void> run_session(platform::AppHandle* app, TavikServerClient client, std::shared_ptr<Core> core) {
    CountedTask counted;
    std::chrono::milliseconds backoff = kFirstBackoff;
    bool revoked_once = false;
    for (;;) {
        if (!core->status(app, "connecting")) break;
        Reach reach = Reach::Answered;
        auto socket = co_await connect(client, core->project_id, core->connection);
        if (core->mailbox->aborted()) break;
        SessionExit exit = SessionExit::Reconnect;
        std::string refusal;
        if (!socket) {
            const ServerError& error = socket.error().error;
            if (error.is(ServerError::Kind::Forbidden) || error.is(ServerError::Kind::NotAuthenticated) ||
                error.is_status(403)) {
                exit = SessionExit::Refused;
                refusal = error.to_string();
            } else {
                log::warn(kLogTarget, "collab: websocket connect failed",
                          {{"error", error.to_string()},
                           {"reach", std::string(reconnect::to_string(socket.error().reach))},
                           {"project_id", core->project_id}});
                reach = socket.error().reach;
            }
        } else {
            exit = co_await connected_period(core, app, *socket, backoff);
            if (core->mailbox->aborted()) break;
        }
        // An ended task takes no more wake messages: closed before the page
        // hears of the end.
        if (exit == SessionExit::Superseded) {
            core->set_ended("superseded");
            core->mailbox->close();
            core->status(app, "error", std::pair{std::string("superseded"),
                                                 std::string("this project was opened in another session")});
            break;
        }
        if (exit == SessionExit::Refused) {
            core->set_ended("refused");
            core->mailbox->close();
            core->status(app, "error", std::pair{std::string("not_a_member"), refusal});
            break;
        }
        if (exit == SessionExit::AccessRevoked) {
            core->with_outbox([](outbox::Outbox& box) { box.hold(); });
            if (revoked_once) {
                core->set_ended("access_revoked");
                core->mailbox->close();
            }
            core->status(app, "error", std::pair{std::string("access_revoked"),
                                                 std::string("your access to this project no longer allows editing")});
            if (revoked_once) {
                log::warn(kLogTarget, "collab: access revoked again, staying offline", {{"project_id", core->project_id}});
                break;
            }
            revoked_once = true;
        }
        if (!core->status(app, "reconnecting")) break;
        if (!co_await wait_out_backoff(*core->mailbox, backoff, reach)) break;
        backoff = next_backoff(backoff);
    }
    core->mailbox->close();
}

runtime::Task<void> run_pull(platform::AppHandle* app, std::shared_ptr<Core> core) {
    CountedTask counted;
    co_await pull_while_down(app, core->project_id, *core->connected, *core->pull_mailbox);
}

}  // namespace

FrameCounters& frame_counters() {
    static FrameCounters counters;
    return counters;
}

void join(platform::AppHandle* app, const TavikServerClient& client, std::string project_id) {
    if (auto replaced = live_session()) {
        log::warn(kLogTarget, "collab: a live session is being replaced",
                  {{"replaced", replaced->project_id()}, {"joining", project_id}});
    }
    leave();
    auto core = std::make_shared<Core>(project_id);
    core->outbox = outbox::Outbox::open(outbox_path(project_id));
    runtime::spawn(run_session(app, client, core));
    runtime::spawn(run_pull(app, core));
    if (auto raced = install_live_session(std::make_shared<Session>(core))) {
        if (auto session = std::dynamic_pointer_cast<Session>(raced)) session->stop();
    }
}

void leave() {
    auto taken = take_live_session();
    if (auto session = std::dynamic_pointer_cast<Session>(taken)) session->stop();
}

nlohmann::json status() {
    if (auto session = current()) return session->status();
    return {{"connected", false}, {"peers", nlohmann::json::array()}, {"project_id", nullptr}, {"you", nullptr}};
}

void broadcast_workspace_committed(std::string_view project_id, std::string_view workspace_id,
                                   std::uint64_t revision) {
    const nlohmann::json ops = {{"kind", "workspace-committed"}, {"workspace_id", workspace_id}, {"revision", revision}};
    send_frame(std::string(project_id), ops_frame(utils::Uuid::v4().to_string(), ops, nullptr));
}

nlohmann::json workspace_committed_notice(std::string_view workspace_id, const nlohmann::json& revision) {
    return {{"type", "ops"},
            {"ops", {{"kind", "workspace-committed"}, {"workspace_id", workspace_id}, {"revision", revision}}},
            {"envelope", nullptr}};
}

void broadcast_project_files_changed(const std::optional<std::string>& project_id) {
    send_frame(project_id, {{"type", "project_files_changed"}});
}

void server_answered(std::string_view project_id) {
    if (auto session = current(); session && session->project_id() == project_id) session->answered();
}

void send_presence(nlohmann::json payload) {
    if (payload.is_object()) payload["type"] = "presence";
    send_frame(std::nullopt, payload);
}

std::expected<void, std::string> send_document_frame(std::string_view project_id, std::string text,
                                                     bool needs_disk) {
    auto session = current();
    if (!session || session->project_id() != project_id) {
        return std::unexpected(std::string("document project is not joined"));
    }
    return session->queue_document(std::move(text), needs_disk);
}

std::optional<std::string_view> event_for(std::optional<std::string_view> type) {
    if (!type) return std::nullopt;
    static constexpr std::pair<std::string_view, std::string_view> kEvents[] = {
        {"ops", "collab://ops"},
        {"doc.sync", "collab://doc"},
        {"doc.update", "collab://doc"},
        {"doc.error", "collab://doc"},
        {"doc.awareness", "collab://doc"},
        {"welcome", "collab://peers"},
        {"peer_joined", "collab://peers"},
        {"peer_left", "collab://peers"},
        {"presence", "collab://presence"},
        {"message_posted", "collab://messages"},
        {"creative_assets_changed", "collab://creative-assets-changed"},
        {"project_files_changed", "collab://project-files-changed"},
    };
    for (const auto& [name, event] : kEvents) {
        if (name == *type) return event;
    }
    return std::nullopt;
}

void emit_status(platform::AppHandle* app, std::string_view project_id, std::string_view state,
                 const std::optional<std::pair<std::string, std::string>>& code_and_message) {
    if (app == nullptr) return;
    nlohmann::json payload = {{"project_id", project_id}, {"state", state}, {"code", nullptr}, {"message", nullptr}};
    if (code_and_message) {
        payload["code"] = code_and_message->first;
        payload["message"] = code_and_message->second;
    }
    app->emit_all("collab://status", payload);
}

void flush_open_project(platform::AppHandle* app) {
    if (app == nullptr) return;
    if (auto session = state::try_foreground_session(app->managed())) {
        commands::project::project_sync::spawn_project_sync_flush(*app, session->state());
    }
}

void wake_project_sync(platform::AppHandle* app, const nlohmann::json& frame) {
    if (string_member(frame, "kind") == "canvas-workspace") {
        if (auto key = string_member(frame, "logical_key"); key && app != nullptr) {
            auto revision = frame.find("revision");
            app->emit_all("collab://ops",
                          workspace_committed_notice(*key, revision != frame.end() ? *revision : nlohmann::json(nullptr)));
            frame_counters().emitted.fetch_add(1);
        }
    }
    flush_open_project(app);
}

bool wait_for_session_tasks(std::chrono::milliseconds limit) {
    std::unique_lock lock(task_count().mutex);
    return task_count().changed.wait_for(lock, limit, [] { return task_count().running == 0; });
}

}  // namespace tavik::server::collab
