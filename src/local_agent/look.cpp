#include "local_agent/look.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "local_agent/claude.hpp"
#include "local_agent/detect.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "subscription_runtime/codex_credential.hpp"
#include "subscription_runtime/native_subscription.hpp"
#include "utils/child_process.hpp"
#include "utils/read_file.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_agent::look {

namespace fs = std::filesystem;
using server::local_runtime::LocalRuntimeImage;
using LookResult = std::expected<std::string, std::string>;

namespace {

std::mutex& look_clock_mutex() {
    static std::mutex mutex;
    return mutex;
}
LookClock& look_clock_slot() {
    static LookClock clock;
    return clock;
}
std::chrono::steady_clock::time_point look_now() {
    LookClock clock;
    {
        std::lock_guard lock(look_clock_mutex());
        clock = look_clock_slot();
    }
    return clock ? clock() : std::chrono::steady_clock::now();
}

std::string look_base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length: encode in slices a multiple of 3.
    constexpr std::size_t kSlice = 3 * (std::size_t{1} << 20);
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
        const std::size_t n = std::min(kSlice, bytes.size() - at);
        written += static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                            reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

bool look_inside(const fs::path& path, const fs::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

std::expected<std::string, std::string> read_checked(const std::string& image, const std::vector<fs::path>& roots) {
    auto failed = [&](std::string_view why) { return std::unexpected("read " + image + ": " + std::string(why)); };
    std::error_code ec;
    const fs::path resolved = fs::canonical(image, ec);
    if (ec) return failed(ec.message());
    if (!fs::is_regular_file(fs::status(resolved, ec))) return failed("not a regular file");
    if (std::none_of(roots.begin(), roots.end(), [&](const fs::path& root) { return look_inside(resolved, root); })) {
        return failed("the picture is not inside the project, the application's cache or the kept previews");
    }
    auto bytes = utils::read_file_bytes(resolved, kMaxLookPicture);
    if (!bytes) return failed(bytes.error().brief_reason());
    return std::move(*bytes);
}

std::vector<fs::path> canonical_roots(const LookRoots& roots) {
    std::vector<fs::path> out;
    for (const auto& root : roots) {
        std::error_code ec;
        fs::path canonical = fs::canonical(root, ec);
        if (!ec) out.push_back(std::move(canonical));
    }
    return out;
}

// What the blocking side of a Claude look saw.
struct LookExchange {
    std::string output;
    int stdin_error = 0;  // errno of a failed write; -1: a write took nothing
    int read_error = 0;
    bool timed_out = false;
    bool too_long = false;
};

// Writes the input line and reads the output to its end, both on the
// child's non-blocking pipes, until `deadline` on the look clock.
LookExchange exchange(utils::SpawnedChild& child, const std::string& line,
                      std::chrono::steady_clock::time_point deadline) {
    LookExchange seen;
    std::size_t written = 0;
    const int out_fd = child.stdout_fd();
    bool input_open = child.stdin_fd() >= 0;
    for (;;) {
        if (look_now() >= deadline) {
            seen.timed_out = true;
            return seen;
        }
        pollfd watch[2] = {{out_fd, POLLIN, 0}, {-1, POLLOUT, 0}};
        if (input_open) watch[1].fd = child.stdin_fd();
        ::poll(watch, 2, 100);
        if (input_open && (watch[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            int error = 0;
            const long n = utils::write_to_child_quietly(child.stdin_fd(), std::string_view(line).substr(written), error);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n == 0) {
                seen.stdin_error = -1;
                return seen;
            } else if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
                seen.stdin_error = error;
                return seen;
            }
            if (written == line.size()) {
                child.close_stdin();
                input_open = false;
            }
        }
        if ((watch[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char chunk[65536];
            const ssize_t got = ::read(out_fd, chunk, sizeof chunk);
            if (got > 0) {
                if (seen.output.size() + static_cast<std::size_t>(got) > kMaxLookOutput) {
                    seen.too_long = true;
                    return seen;
                }
                seen.output.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0) {
                return seen;
            } else if (errno != EAGAIN && errno != EINTR) {
                seen.read_error = errno;
                return seen;
            }
        }
    }
}

// Waits for the child to end until `deadline`; true once reaped.
bool reap_by(utils::SpawnedChild& child, std::chrono::steady_clock::time_point deadline) {
    while (look_now() < deadline) {
        pollfd watch{child.exit_fd(), POLLIN, 0};
        ::poll(&watch, 1, 100);
        auto reaped = child.try_reap();
        if (reaped && *reaped) return true;
        if (!reaped) return false;
    }
    return false;
}

}  // namespace

void set_look_clock_for_testing(LookClock clock) {
    std::lock_guard lock(look_clock_mutex());
    look_clock_slot() = std::move(clock);
}

std::string picture_mime(const fs::path& path) {
    std::string text = path.string();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
    return text.ends_with(".png") ? "image/png" : "image/jpeg";
}

std::expected<std::vector<LocalRuntimeImage>, std::string> read_pictures(const std::vector<std::string>& images,
                                                                         const LookRoots& roots) {
    const std::vector<fs::path> allowed = canonical_roots(roots);
    std::vector<LocalRuntimeImage> pictures;
    for (const auto& image : images) {
        auto bytes = read_checked(image, allowed);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        pictures.push_back(LocalRuntimeImage{picture_mime(image), look_base64(*bytes)});
    }
    return pictures;
}

runtime::Task<LookResult> look_in(fs::path executable, fs::path profile, std::optional<std::string> model,
                                  fs::path look_folder, std::string instructions, std::string message,
                                  std::vector<LocalRuntimeImage> pictures) {
    auto written = claude::write_system_prompt(look_folder, instructions);
    if (!written) co_return std::unexpected(std::move(written.error()));
    const claude::PromptFile prompt(std::move(*written));

    auto locking = claude::cli_gate().lock();
    claude::StartGate::Permit permit = co_await std::move(locking);

    detect::ProcessCommand command = claude::command_for_claude(executable, profile);
    command.options.working_dir = look_folder;
    for (const char* argument : {"-p", "--verbose", "--input-format", "stream-json", "--output-format", "stream-json",
                                 "--system-prompt-file"}) {
        command.command.arguments.emplace_back(argument);
    }
    command.command.arguments.push_back(prompt.path().string());
    command.command.arguments.emplace_back("--tools");
    command.command.arguments.emplace_back("");
    if (model) {
        command.command.arguments.emplace_back("--model");
        command.command.arguments.push_back(*model);
    }
    command.options.stdin_pipe = true;
    command.options.stdout_pipe = true;
    // Standard error is never read: the null device keeps a chatty child
    // from blocking on a full pipe.
    command.options.stderr_pipe = false;
    command.options.own_group = true;
    auto spawned = utils::spawn_child(command.command, command.options);
    if (!spawned) co_return std::unexpected(fmt::format("spawn claude: {}", std::strerror(spawned.error())));
    utils::SpawnedChild child = std::move(*spawned);
    if (child.stdin_fd() < 0 || child.stdout_fd() < 0) {
        co_return std::unexpected(std::string("spawn claude: ") + std::strerror(EBADF));
    }

    const std::string line = claude::user_message(message, pictures);
    const auto deadline = look_now() + kLookTimeLimit;
    utils::SpawnedChild* running = &child;
    auto talking = [running, &line, deadline] { return exchange(*running, line, deadline); };
    LookExchange seen = co_await runtime::spawn_blocking(std::move(talking));
    if (seen.timed_out) {
        child.kill_and_reap();
        co_return std::unexpected(fmt::format("claude did not answer the look within {} seconds", kLookTimeLimit.count()));
    }
    if (seen.too_long) {
        child.kill_and_reap();
        co_return std::unexpected(fmt::format("claude answered the look with more than {} MiB", kMaxLookOutput >> 20));
    }
    if (seen.stdin_error != 0) {
        child.kill_and_reap();
        const char* why = seen.stdin_error < 0 ? "failed to write whole buffer" : std::strerror(seen.stdin_error);
        co_return std::unexpected(fmt::format("claude stdin: {}", why));
    }
    if (seen.read_error != 0) {
        child.kill_and_reap();
        co_return std::unexpected(fmt::format("claude wait: {}", std::strerror(seen.read_error)));
    }
    auto waiting = [running, deadline] { return reap_by(*running, deadline); };
    const bool reaped = co_await runtime::spawn_blocking(std::move(waiting));
    if (!reaped) {
        child.kill_and_reap();
        co_return std::unexpected(fmt::format("claude did not answer the look within {} seconds", kLookTimeLimit.count()));
    }
    permit.release();
    co_return claude::result_text(utils::lossy_utf8(seen.output));
}

runtime::Task<LookResult> look_with(platform::AppHandle* app, LocalProvider provider, std::optional<std::string> model,
                                    std::string instructions, std::string message, std::vector<std::string> images,
                                    LookRoots roots) {
    if (provider == LocalProvider::Gemini) co_return std::unexpected(std::string(kGeminiRefusal));
    if (provider == LocalProvider::Codex) {
        std::shared_ptr<server::TavikServerClient> client;
        if (app != nullptr) client = app->managed().get<server::TavikServerClient>();
        auto capturing = subscription_runtime::NativeSubscription::capture(std::move(client));
        auto native = co_await std::move(capturing);
        if (!native) co_return std::unexpected(native.error().message());
        nlohmann::json content = nlohmann::json::array({{{"text", message}, {"type", "input_text"}}});
        auto reading = [images, roots] { return read_pictures(images, roots); };
        std::optional<std::expected<std::vector<LocalRuntimeImage>, std::string>> read;
        try {
            read.emplace(co_await runtime::spawn_blocking(std::move(reading)));
        } catch (...) {
            read.reset();
        }
        if (!read || !*read) co_return std::unexpected(std::string("Could not read the review image."));
        for (const auto& picture : **read) {
            content.push_back({{"image_url", "data:" + picture.mime + ";base64," + picture.data_b64},
                               {"type", "input_image"}});
        }
        nlohmann::json user{{"content", std::move(content)}, {"role", "user"}};
        auto reviewing = review(*native, std::move(instructions), std::move(user), std::move(model));
        co_return co_await std::move(reviewing);
    }

    // Checked and read before anything starts: a refused picture spawns
    // nothing, not even the program search's version probe.
    auto pictures = read_pictures(images, roots);
    if (!pictures) co_return std::unexpected(std::move(pictures.error()));
    auto resolving = detect::resolve_binary(LocalProvider::Claude);
    auto executable = co_await std::move(resolving);
    if (!executable) co_return std::unexpected(std::move(executable.error()));
    // Under the per-user runtime folder, not the shared temporary one.
    auto base = utils::runtime_dir();
    if (!base) co_return std::unexpected("look folder: " + base.error().to_string());
    const fs::path look_folder = *base / ("tavik-look-" + utils::Uuid::v4().to_string());
    std::error_code ec;
    fs::create_directories(look_folder, ec);
    if (ec) co_return std::unexpected("look folder: " + ec.message());
    fs::permissions(look_folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    auto profile = claude::profile_dir(app);
    std::optional<LookResult> answer;
    if (!profile) {
        answer.emplace(std::unexpected(std::move(profile.error())));
    } else {
        auto running = look_in(std::move(*executable), std::move(*profile), std::move(model), look_folder,
                               std::move(instructions), std::move(message), std::move(*pictures));
        answer.emplace(co_await std::move(running));
    }
    fs::remove_all(look_folder, ec);
    co_return std::move(*answer);
}

std::expected<std::string, std::string> review_text(const std::vector<nlohmann::json>& output) {
    const auto invalid = [] { return std::unexpected(std::string("The subscription provider returned an invalid reply.")); };
    std::string text;
    for (const auto& item : output) {
        if (!item.is_object()) return invalid();
        const auto type = item.find("type");
        if (type == item.end() || !type->is_string()) return invalid();
        if (*type == "reasoning") continue;
        if (*type != "message") return invalid();
        const auto content = item.find("content");
        if (content == item.end() || !content->is_array()) return invalid();
        for (const auto& part : *content) {
            if (!part.is_object()) return invalid();
            const auto kind = part.find("type");
            const auto piece = part.find("text");
            if (kind == part.end() || *kind != "output_text" || piece == part.end() || !piece->is_string()) {
                return invalid();
            }
            text += piece->get<std::string>();
        }
    }
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; })) return invalid();
    return text;
}

runtime::Task<LookResult> review(const subscription_runtime::NativeSubscription& native, std::string instructions,
                                 nlohmann::json user_message, std::optional<std::string> model) {
    using namespace subscription_runtime;
    auto listing = native.accounts();
    auto accounts = co_await std::move(listing);
    if (!accounts) co_return std::unexpected(accounts.error().message());
    if (!accounts->active) co_return std::unexpected(RuntimeError::of(RuntimeError::Kind::AccountChanged).message());
    auto authorizing = native.authorized_catalog(*accounts->active);
    auto authorized = co_await std::move(authorizing);
    if (!authorized) co_return std::unexpected(authorized.error().message());
    std::expected<catalog::AuthorizedRoute, catalog::CatalogError> route =
        std::unexpected(catalog::CatalogError::ModelUnavailable);
    if (model) {
        route = authorized->catalog.resolve(*model, std::nullopt);
    } else {
        for (const auto& access : authorized->catalog.models) {
            if (access.model.is_default) {
                route = authorized->catalog.resolve(access.model.id, std::nullopt);
                break;
            }
        }
    }
    if (!route) co_return std::unexpected(std::string(catalog::catalog_error_message(route.error())));
    auto request = route->request(authorized->account, catalog::RoundInput{std::move(instructions), {std::move(user_message)}, {}});
    if (!request) co_return std::unexpected(request.error().message());
    auto transport = InferenceTransport::for_account(authorized->account, native.endpoints());
    if (!transport) co_return std::unexpected(transport.error().message());
    // Nothing outside the review cancels it: the receiver's sender is kept
    // and never raised.
    auto [sender, receiver] = cancel_channel();
    const auto deadline = std::chrono::steady_clock::now() + kLookTimeLimit;
    auto inferring = transport->infer(authorized->account, std::move(*request), std::move(receiver), deadline,
                                      [](const StreamEvent&) {});
    auto completed = co_await std::move(inferring);
    if (!completed) co_return std::unexpected(completed.error().message());
    auto current = native.ensure_current();
    auto still = co_await std::move(current);
    if (!still) co_return std::unexpected(still.error().message());
    if (const auto* codex = std::get_if<CodexCredential>(&authorized->account.credential)) {
        auto checking = [credential = *codex, endpoints = native.endpoints()] { return credential.ensure_current(endpoints); };
        auto fresh = co_await runtime::spawn_blocking(std::move(checking));
        if (!fresh) co_return std::unexpected(fresh.error().message());
    }
    auto snapping = native.runtime().snapshot();
    auto snapshot = co_await std::move(snapping);
    if (!snapshot) co_return std::unexpected(snapshot.error().message());
    if (snapshot->intent_epoch != authorized->intent_epoch) {
        co_return std::unexpected(RuntimeError::of(RuntimeError::Kind::AccountChanged).message());
    }
    co_return review_text(completed->output);
}

}  // namespace tavik::local_agent::look
