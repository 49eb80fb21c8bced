#include "html_engine/host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"

extern char** environ;

namespace tavik::html_engine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One protocol message is a JSON text ended by a zero byte. Answers beyond
// this size are refused rather than buffered without end.
constexpr std::size_t kMaxMessageBytes = 64u * 1024 * 1024;
constexpr auto kStartTimeout = std::chrono::seconds(30);

std::mutex& program_lock() {
    static std::mutex lock;
    return lock;
}
fs::path& program_value() {
    static fs::path value;
    return value;
}

std::unexpected<EngineError> fail(std::string message) {
    return std::unexpected(EngineError{std::move(message)});
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    while (i < bytes.size()) {
        const unsigned char c = p[i];
        std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3
                                        : (c >= 0xF0 && c < 0xF5) ? 4 : 0;
        bool ok = len != 0 && i + len <= bytes.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
}

// A private, fresh profile folder for one browser.
std::expected<fs::path, EngineError> fresh_profile() {
    auto runtime = utils::runtime_dir();
    if (!runtime) return fail("no private runtime folder: " + runtime.error().to_string());
    auto base = utils::ensure_private_dir(*runtime / "html-engine");
    if (!base) return fail("no private engine folder: " + base.error().to_string());
    std::string pattern = (*base / "profile-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail("cannot create the engine profile folder: " + std::string(std::strerror(errno)));
    }
    return fs::path(pattern);
}

}  // namespace

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

std::string file_url(const fs::path& path) {
    std::error_code ec;
    fs::path target = fs::exists(path, ec) ? fs::canonical(path, ec) : path;
    if (ec) target = path;
    std::string text;
    append_lossy_utf8(text, target.native());
    std::string out = "file://";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

fs::path browser_program() {
    std::lock_guard lock(program_lock());
    if (!program_value().empty()) return program_value();
    std::error_code ec;
    if (fs::exists("/usr/bin/chromium-headless-shell", ec)) return "/usr/bin/chromium-headless-shell";
    return "/usr/bin/chromium";
}

void set_browser_program(fs::path program) {
    std::lock_guard lock(program_lock());
    program_value() = std::move(program);
}

// The browser process, its protocol socket and the page's session.
struct Composition::Browser {
    pid_t pid = -1;
    utils::UniqueFd socket;
    fs::path profile;
    std::string pending;  // bytes read past the last message
    int next_id = 1;
    std::string session_id;
    bool loaded = false;

    ~Browser() {
        if (pid > 0) {
            if (socket) {
                const std::string close = R"({"id":0,"method":"Browser.close"})" + std::string(1, '\0');
                (void)::send(socket.get(), close.data(), close.size(), MSG_NOSIGNAL);
            }
            const auto deadline = Clock::now() + std::chrono::seconds(3);
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!profile.empty()) {
            std::error_code ec;
            fs::remove_all(profile, ec);
        }
    }

    std::expected<void, EngineError> start(const fs::path& program) {
        auto dir = fresh_profile();
        if (!dir) return std::unexpected(dir.error());
        profile = *dir;

        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            return fail("cannot create the engine socket: " + std::string(std::strerror(errno)));
        }
        socket = utils::UniqueFd(pair[0]);
        // Kept above 4 so that the moves onto 3 and 4 below never meet it.
        const int child_end = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
        ::close(pair[1]);
        if (child_end < 0) return fail("cannot create the engine socket");

        std::vector<std::string> args = {
            program.string(),
            "--headless",
            "--disable-gpu",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-extensions",
            "--disable-dev-shm-usage",
            "--mute-audio",
            "--hide-scrollbars",
            "--remote-debugging-pipe",
            "--user-data-dir=" + profile.string(),
        };
        // The browser's own sandbox refuses to start as root.
        if (::geteuid() == 0) args.push_back("--no-sandbox");
        args.push_back("about:blank");
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, child_end, 3);
        posix_spawn_file_actions_adddup2(&actions, child_end, 4);
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(child_end);
        if (spawned != 0) {
            pid = -1;
            return fail("cannot start the HTML engine " + program.string() + ": " +
                        std::strerror(spawned));
        }
        return {};
    }

    std::expected<void, EngineError> send(const std::string& method, nlohmann::json params,
                                          bool to_page, int id) {
        nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (to_page) message["sessionId"] = session_id;
        std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        text.push_back('\0');
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(socket.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail("the HTML engine closed its connection");
            sent += std::size_t(n);
        }
        return {};
    }

    // The next message, waiting until `deadline`.
    std::expected<nlohmann::json, EngineError> next(Clock::time_point deadline) {
        for (;;) {
            if (const auto end = pending.find('\0'); end != std::string::npos) {
                auto message = nlohmann::json::parse(pending.begin(), pending.begin() + long(end), nullptr, false);
                pending.erase(0, end + 1);
                if (message.is_discarded()) return fail("the HTML engine sent a message that is not JSON");
                if (message.value("method", "") == "Page.loadEventFired" &&
                    message.value("sessionId", "") == session_id) {
                    loaded = true;
                }
                return message;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return fail("the HTML engine did not answer in time");
            pollfd fd{socket.get(), POLLIN, 0};
            const int ready = ::poll(&fd, 1, int(std::min<long long>(left.count(), 1000)));
            if (ready < 0 && errno != EINTR) return fail("waiting for the HTML engine failed");
            if (ready <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail("the HTML engine closed its connection");
            pending.append(buffer, std::size_t(n));
            if (pending.size() > kMaxMessageBytes) return fail("the HTML engine sent too large an answer");
        }
    }

    // Sends a command and answers its result, remembering events on the way.
    std::expected<nlohmann::json, EngineError> call(const std::string& method, nlohmann::json params,
                                                    bool to_page, Clock::time_point deadline) {
        const int id = next_id++;
        if (auto sent = send(method, std::move(params), to_page, id); !sent) {
            return std::unexpected(sent.error());
        }
        for (;;) {
            auto message = next(deadline);
            if (!message) return message;
            if (message->value("id", -1) != id) continue;
            if (message->contains("error")) {
                return fail(method + " failed: " + (*message)["error"].value("message", std::string("unknown error")));
            }
            return message->value("result", nlohmann::json::object());
        }
    }
};

Composition::Composition(std::unique_ptr<Browser> browser) : browser_(std::move(browser)) {}
Composition::Composition(Composition&&) noexcept = default;
Composition& Composition::operator=(Composition&&) noexcept = default;
Composition::~Composition() = default;

std::expected<Composition, EngineError> Composition::open(const std::string& url, int width, int height) {
    if (on_main_thread()) return fail("HTML engine page work is not allowed on the main thread");
    auto browser = std::make_unique<Browser>();
    if (auto started = browser->start(browser_program()); !started) return std::unexpected(started.error());
    const auto deadline = Clock::now() + kStartTimeout;
    auto target = browser->call("Target.createTarget", {{"url", "about:blank"}}, false, deadline);
    if (!target) return std::unexpected(target.error());
    auto attached = browser->call("Target.attachToTarget",
                                  {{"targetId", target->value("targetId", "")}, {"flatten", true}}, false,
                                  deadline);
    if (!attached) return std::unexpected(attached.error());
    browser->session_id = attached->value("sessionId", "");
    for (auto [method, params] : {std::pair<std::string, nlohmann::json>{"Page.enable", nlohmann::json::object()},
                                  {"Emulation.setDeviceMetricsOverride",
                                   {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}}}) {
        if (auto done = browser->call(method, params, true, deadline); !done) return std::unexpected(done.error());
    }
    browser->loaded = false;
    auto navigated = browser->call("Page.navigate", {{"url", url}}, true, deadline);
    if (!navigated) return std::unexpected(navigated.error());
    if (navigated->contains("errorText")) {
        return fail("the HTML engine could not load " + url + ": " + (*navigated)["errorText"].get<std::string>());
    }
    while (!browser->loaded) {
        if (auto message = browser->next(deadline); !message) return std::unexpected(message.error());
    }
    return Composition(std::move(browser));
}

std::expected<std::string, EngineError> Composition::evaluate(std::string_view script,
                                                              std::chrono::milliseconds timeout) {
    if (on_main_thread()) return fail("HTML engine page work is not allowed on the main thread");
    if (!browser_) return fail("the HTML engine page is closed");
    auto result = browser_->call("Runtime.evaluate",
                                 {{"expression", std::string(script)}, {"awaitPromise", true}, {"returnByValue", true}},
                                 true, Clock::now() + timeout);
    if (!result) return std::unexpected(result.error());
    if (result->contains("exceptionDetails")) {
        const auto& details = (*result)["exceptionDetails"];
        std::string text = details.value("text", std::string("script failed"));
        if (details.contains("exception")) {
            text += ": " + details["exception"].value("description", std::string());
        }
        return fail(text);
    }
    const auto& value = (*result)["result"];
    if (!value.contains("value")) return std::string("null");
    return value["value"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavik::html_engine
