// The control server's frame: the accept thread, admission, the HTTP
// answers and the JSON-RPC dispatch. The methods' work is ControlMethods'.

#include "control/control_server.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "tavik-control/admit.hpp"
#include "tavik-control/endpoint_file.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/loopback_peer.hpp"
#include "utils/named_thread.hpp"
#include "utils/utf8.hpp"

namespace tavik::control {

namespace {

constexpr std::string_view kControlLogTarget = "tavik_app_lib::control::server";
constexpr std::size_t kControlBodyLimit = std::size_t{64} << 20;
// Any local account can connect, and each connection costs a descriptor and
// a thread before its owner and token are known: at most this many wait to
// be admitted, further ones stay in the kernel's queue until one settles.
constexpr std::size_t kMaxUnadmitted = 64;
// Per read of a request: a client sends its request whole, so a pause this
// long is a peer holding the connection open.
constexpr std::chrono::seconds kControlReadTimeout{2};

// The threads serving the accepted connections: the stop waits for every
// one of them, so that none reaches the application after it.
class ControlConnections {
public:
    // Runs `serve` on a thread of its own; an error when none can be started.
    std::expected<void, std::string> spawn(std::function<void()> serve) {
        std::lock_guard held(mutex_);
        reap_finished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            threads_.push_back(Entry{std::thread([serve = std::move(serve), done] {
                                         serve();
                                         done->store(true);
                                     }),
                                     done});
        } catch (const std::system_error& error) {
            return std::unexpected(std::string(error.what()));
        }
        return {};
    }

    // Accept thread: takes a place for a connection not yet admitted,
    // waiting while all are taken. False once the server stops: the
    // connection is then served at once, which closes it.
    bool take_unadmitted_place() {
        std::unique_lock held(mutex_);
        place_freed_.wait(held, [this] { return unadmitted_ < kMaxUnadmitted || stopping_; });
        if (stopping_) return false;
        ++unadmitted_;
        return true;
    }
    // Once per place taken: the connection was admitted or has ended.
    void free_unadmitted_place() {
        {
            std::lock_guard held(mutex_);
            --unadmitted_;
        }
        place_freed_.notify_one();
    }
    void stop_waiting() {
        {
            std::lock_guard held(mutex_);
            stopping_ = true;
        }
        place_freed_.notify_all();
    }

    void join_all() {
        std::vector<Entry> all;
        {
            std::lock_guard held(mutex_);
            all.swap(threads_);
        }
        for (Entry& entry : all) {
            // A request thread never stops the server, but must not wait for itself.
            if (entry.thread.get_id() == std::this_thread::get_id()) {
                entry.thread.detach();
            } else if (entry.thread.joinable()) {
                entry.thread.join();
            }
        }
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Called with mutex_ held.
    void reap_finished() {
        std::erase_if(threads_, [](Entry& entry) {
            if (!entry.done->load()) return false;
            entry.thread.join();
            return true;
        });
    }

    std::mutex mutex_;
    std::vector<Entry> threads_;  // guarded by mutex_
    std::condition_variable place_freed_;
    std::size_t unadmitted_ = 0;  // guarded by mutex_
    bool stopping_ = false;       // guarded by mutex_
};

// A connection waiting on a slow method must never hold up another, so each
// connection gets a thread of its own rather than a slot in a fixed pool.
// Every thread keeps the server alive until it has answered.
class ControlConnectionThreads final : public httplib::TaskQueue {
public:
    ControlConnectionThreads(std::shared_ptr<httplib::Server> server, std::shared_ptr<ControlConnections> threads)
        : server_(std::move(server)), threads_(std::move(threads)) {}
    void enqueue(std::function<void()> fn) override {
        auto task = std::make_shared<std::function<void()>>(std::move(fn));
        if (!threads_->take_unadmitted_place()) {
            utils::loopback_connection::serve(*task);
            return;
        }
        std::function<void()> settled = [threads = threads_] { threads->free_unadmitted_place(); };
        auto spawned =
            threads_->spawn([task, settled, keep = server_] { utils::loopback_connection::serve(*task, settled); });
        if (!spawned) {
            // The task owns the accepted socket: serving it here closes it.
            log::warn(kControlLogTarget, fmt::format("control request thread: {}", spawned.error()));
            utils::loopback_connection::serve(*task, settled);
        }
    }
    void shutdown() override {}

private:
    std::shared_ptr<httplib::Server> server_;
    std::shared_ptr<ControlConnections> threads_;
};

std::optional<std::string_view> first_header(const httplib::Request& request, const char* name) {
    // httplib keeps headers in a multimap whose keys compare without case;
    // equal keys stay in the order they arrived.
    const auto found = request.headers.equal_range(name).first;
    if (found == request.headers.end() || found == request.headers.upper_bound(name)) return std::nullopt;
    return std::string_view(found->second);
}

void respond_reason(httplib::Response& response, int status, std::string_view reason) {
    response.status = status;
    response.set_header("Connection", "close");
    response.set_content(compact_answer(nlohmann::json{{"error", reason}}), "application/json");
}

// Another account's program can reach a loopback port; the token only
// helps while its file stays private.
bool control_peer_is_foreign(const httplib::Request& request) {
    if (request.remote_port <= 0 || request.remote_port > 65535 || request.local_port <= 0 ||
        request.local_port > 65535) {
        return true;
    }
    return utils::loopback_connection::peer_is_foreign(
        [&request] {
            return utils::loopback_peer_uid(request.remote_addr, static_cast<std::uint16_t>(request.remote_port),
                                            request.local_addr, static_cast<std::uint16_t>(request.local_port));
        },
        [](const std::string& error) { log::warn(kControlLogTarget, "control peer check failed", {{"error", error}}); });
}

// The checks made before the body is read: the peer's owner, admission and
// the one path. Answers whether the request was refused (the response is
// then filled).
bool refused_before_body(const ControlContext& context, const httplib::Request& request,
                         httplib::Response& response) {
    if (control_peer_is_foreign(request)) {
        respond_reason(response, 403, "foreign_user");
        return true;
    }
    const Admission outcome = admit(first_header(request, "Host"), first_header(request, "Origin"),
                                    first_header(request, "Authorization"), context.port, context.token);
    if (outcome != Admission::Admitted) {
        respond_reason(response, admission_status(outcome), admission_reason(outcome));
        return true;
    }
    utils::loopback_connection::admitted();
    if (request.method != "POST" || request.target != "/control") {
        respond_reason(response, 404, "not_found");
        return true;
    }
    return false;
}

template <class T>
nlohmann::json result_value(const T& value) {
    auto tree = json::to_value(value);
    return tree ? std::move(*tree) : nlohmann::json();
}

std::expected<nlohmann::json, ControlError> dispatch(const ControlContext& context, const std::string& method,
                                                     const nlohmann::json& params) {
    const ControlMethods& methods = *context.methods;
    if (method == "status") {
        Status status{context.version, context.pid, methods.sessions ? methods.sessions() : std::vector<SessionInfo>{}};
        return result_value(status);
    }
    if (method == "projects") {
        if (!methods.projects) return std::unexpected(ControlError::unknown_method(method));
        auto listed = methods.projects();
        if (!listed) return std::unexpected(std::move(listed).error());
        return result_value(*listed);
    }
    if (method == "session.start") {
        auto request = json::from_value<SessionStart>(params);
        if (!request) return std::unexpected(ControlError::params(request.error()));
        if (!methods.session_start) return std::unexpected(ControlError::unknown_method(method));
        auto started = methods.session_start(std::move(*request));
        if (!started) return std::unexpected(std::move(started).error());
        return result_value(*started);
    }
    if (method == "card.answer") {
        auto request = json::from_value<CardAnswer>(params);
        if (!request) return std::unexpected(ControlError::params(request.error()));
        if (!methods.card_answer) return std::unexpected(ControlError::unknown_method(method));
        if (auto answered = methods.card_answer(std::move(*request)); !answered) {
            return std::unexpected(std::move(answered).error());
        }
        return nlohmann::json::object();
    }
    if (method == "session.end") {
        auto request = json::from_value<SessionEnd>(params);
        if (!request) return std::unexpected(ControlError::params(request.error()));
        if (!methods.session_end) return std::unexpected(ControlError::unknown_method(method));
        if (auto ended = methods.session_end(std::move(*request)); !ended) {
            return std::unexpected(
                ControlError::make(-32004, std::move(ended).error(), "tavik status lists the open sessions"));
        }
        return nlohmann::json::object();
    }
    return std::unexpected(ControlError::unknown_method(method));
}

}  // namespace

std::string compact_answer(const nlohmann::json& value) {
    // nlohmann's objects keep their keys in ascending byte order.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json answer_request(const ControlContext& context, std::string_view body) {
    nlohmann::json request;
    if (auto parsed = json::parse_value(body)) request = std::move(*parsed);
    nlohmann::json id;
    std::string method;
    nlohmann::json params;
    if (request.is_object()) {
        if (const auto found = request.find("id"); found != request.end()) id = *found;
        if (const auto found = request.find("method"); found != request.end() && found->is_string()) {
            method = found->get<std::string>();
        }
        if (const auto found = request.find("params"); found != request.end()) params = *found;
    }
    std::expected<nlohmann::json, ControlError> outcome;
    try {
        outcome = dispatch(context, method, params);
    } catch (const std::exception& error) {
        // A method must not take its request thread down with it.
        outcome = std::unexpected(ControlError::make(-32000, std::string("internal error: ") + error.what(), "tavik status"));
    }
    nlohmann::json answer = nlohmann::json::object();
    answer["id"] = std::move(id);
    answer["jsonrpc"] = "2.0";
    if (outcome) {
        answer["result"] = std::move(*outcome);
    } else {
        answer["error"] = outcome.error().to_wire();
    }
    return answer;
}

struct ControlServer::Running {
    std::filesystem::path data_dir;
    std::shared_ptr<httplib::Server> listener;
    std::thread accepting;
    std::shared_ptr<ControlConnections> connections;
    std::shared_ptr<const ControlMethods> methods;
    std::uint16_t port = 0;
    bool published = false;  // the endpoint file was written

    Running() = default;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
        if (published) {
            if (auto removed = Endpoint::remove(data_dir); !removed) {
                log::warn(kControlLogTarget, "control endpoint file not removed: " + removed.error());
            }
        }
        // The listener is listening (start waits for it), so this closes its
        // socket and ends the accept loop: no new connection after the join.
        listener->stop();
        connections->stop_waiting();
        if (accepting.joinable()) accepting.join();
        if (methods->stop) methods->stop();
        connections->join_all();
    }
};

ControlServer::ControlServer() = default;
ControlServer::~ControlServer() { stop(); }

std::expected<void, std::string> ControlServer::start(ControlMethods methods, const std::filesystem::path& data_dir,
                                                      std::string version) {
    std::lock_guard lock(mutex_);
    if (running_) return {};

    auto server = std::make_shared<httplib::Server>();
    auto connections = std::make_shared<ControlConnections>();
    std::weak_ptr<httplib::Server> weak = server;
    server->new_task_queue = [weak, connections] { return new ControlConnectionThreads(weak.lock(), connections); };
    server->set_keep_alive_max_count(1000);
    // An answer goes out as a header write and a body write: without this,
    // Nagle's algorithm holds the body back for the client's delayed
    // acknowledgement, some 40 ms a call.
    server->set_tcp_nodelay(true);
    // Far above any request a client sends; only admitted requests are read.
    server->set_payload_max_length(kControlBodyLimit);
    server->set_read_timeout(kControlReadTimeout);
    const int bound = server->bind_to_any_port("127.0.0.1");
    if (bound < 0) return std::unexpected(fmt::format("control bind: {}", std::strerror(errno ? errno : EADDRNOTAVAIL)));
    if (bound == 0 || bound > 65535) return std::unexpected(std::string("control bind: no port"));

    ControlContext context;
    context.methods = std::make_shared<const ControlMethods>(std::move(methods));
    context.token = new_token();
    context.version = std::move(version);
    context.pid = static_cast<std::uint32_t>(::getpid());
    context.port = static_cast<std::uint16_t>(bound);

    // The interim "100 Continue" goes out only to a request that would be
    // served: admission comes before the body, also for a client that waits.
    server->set_expect_100_continue_handler([context](const httplib::Request& request, httplib::Response& response) {
        if (!refused_before_body(context, request, response)) return 100;
        // httplib sends this answer without a length: with one, the client
        // knows the refusal is whole and closes instead of sending its body.
        response.set_header("Content-Length", std::to_string(response.body.size()));
        return response.status;
    });
    server->set_pre_routing_handler([context](const httplib::Request& request, httplib::Response& response) {
        return refused_before_body(context, request, response) ? httplib::Server::HandlerResponse::Handled
                                                               : httplib::Server::HandlerResponse::Unhandled;
    });
    server->Post("/control", [context](const httplib::Request& request, httplib::Response& response) {
        if (utils::lossy_utf8(request.body) != request.body) {
            respond_reason(response, 400, "unreadable_body");
            return;
        }
        response.status = 200;
        response.set_content(compact_answer(answer_request(context, request.body)), "application/json");
        if (context.methods->answered) context.methods->answered();
    });

    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto thread = mlt_engine::session::spawn_named_thread("tavik-control", [server, ended] {
        if (!server->listen_after_bind()) log::warn(kControlLogTarget, "control server stopped");
        ended->store(true);
    });
    if (!thread) return std::unexpected(fmt::format("control thread: {}", thread.error()));
    // httplib's stop only acts on a listener that runs: one stopped before
    // its thread got going would go on answering with the old port and token.
    while (!server->is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server->is_running()) {
        thread->join();
        return std::unexpected(std::string("control thread: the listener ended at once"));
    }

    auto running = std::make_unique<Running>();
    running->data_dir = data_dir;
    running->listener = std::move(server);
    running->accepting = std::move(*thread);
    running->connections = std::move(connections);
    running->methods = context.methods;
    running->port = context.port;

    const Endpoint endpoint{context.port, context.token, context.pid, context.version};
    if (auto written = endpoint.write(data_dir); !written) {
        running.reset();  // stops the listener
        return std::unexpected("control endpoint file: " + written.error());
    }
    running->published = true;
    log::info(kControlLogTarget, "command-line control on", {{"port", std::to_string(context.port)}});
    running_ = std::move(running);
    return {};
}

void ControlServer::stop() {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_.reset();
    log::info(kControlLogTarget, "command-line control off");
}

bool ControlServer::running() const {
    std::lock_guard lock(mutex_);
    return running_ != nullptr;
}

std::optional<std::uint16_t> ControlServer::port() const {
    std::lock_guard lock(mutex_);
    if (!running_) return std::nullopt;
    return running_->port;
}

}  // namespace tavik::control
