#include "agent/tools/python_exec.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/tools/python_runtime.hpp"
#include "agent/tools/python_tool_server.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/workspace_path.hpp"
#include "utils/atomic_write.hpp"
#include "commands/media_embeddings/lookup.hpp"
#include "utils/text.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::python_exec::Args);

namespace tavik::commands::agent_tools::python_exec {

namespace {

TavikError python_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

ToolOutcome python_error(std::string_view message) { return ToolOutcome{tool_result::error_json(message), true}; }

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return std::unexpected(TavikError::io("cannot write " + utils::lossy_utf8(path.string())));
    return {};
}

void progress(const ToolCall& call, std::string_view stage) {
    if (call.ctx.tool_call_id && call.app != nullptr) call.ctx.progress(*call.app, stage, 0, 0);
}

}  // namespace

std::chrono::seconds effective_timeout(std::optional<std::uint64_t> timeout_sec) {
    if (!timeout_sec) return std::chrono::seconds(300);
    if (*timeout_sec == 0) return std::chrono::seconds(1);
    return std::chrono::seconds(std::min<std::uint64_t>(*timeout_sec, 300));
}

std::string Outcome::to_json() const {
    nlohmann::json out = {{"cancelled", run.cancelled},
                          {"exit_code", run.exit_code ? nlohmann::json(*run.exit_code) : nlohmann::json()},
                          {"files", files},
                          {"run_dir", utils::lossy_utf8(run_dir.string())},
                          {"stderr", run.stderr_capture.text()},
                          {"stdout", run.stdout_capture.text()},
                          {"stdout_truncated", run.stdout_capture.dropped() > 0},
                          {"timed_out", run.timed_out},
                          {"tool_calls", tool_calls}};
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool Outcome::is_failure() const {
    return run.timed_out || run.cancelled || !run.exit_code || *run.exit_code != 0;
}

Result<std::filesystem::path> new_run_dir(const std::filesystem::path& cache) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::filesystem::path runs = cache / "agent-python-runs";
    std::error_code ec;
    std::filesystem::create_directories(runs, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec, utils::lossy_utf8(runs.string())));
    // Two runs in one second may draw the same tag: the later one draws
    // again rather than share (and overwrite) the other's folder.
    for (int attempt = 0;; ++attempt) {
        const std::string tag = utils::Uuid::v4().to_string().substr(0, 4);
        const std::filesystem::path folder = runs / (std::string(stamp) + "-" + tag);
        if (std::filesystem::create_directory(folder, ec)) return folder;
        if (ec || attempt == 63) {
            if (!ec) ec = std::make_error_code(std::errc::file_exists);
            return std::unexpected(TavikError::from_io(ec, utils::lossy_utf8(folder.string())));
        }
    }
}

std::vector<std::string> list_files(const std::filesystem::path& run_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(run_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = utils::lossy_utf8(it->path().filename().string());
        if (name == "script.py" || name == "inputs.json") continue;
        if (names.size() >= kMaxListedFiles) break;
        names.push_back(std::move(name));
    }
    std::ranges::sort(names);
    return names;
}

runtime::Task<Result<Outcome>> execute(ToolCall call, Args args,
                                       const std::expected<local_process::Sandbox, std::string>& sandbox) {
    // A local agent's nested tool scope is not part of this build: every
    // call the script makes reaches the executor.
    if (args.media.size() > kMaxMedia) {
        co_return std::unexpected(python_rejected("at most " + std::to_string(kMaxMedia) + " media per script"));
    }
    std::map<std::string, std::string> inputs;
    std::vector<std::filesystem::path> media_files;
    if (!args.media.empty()) {
        std::vector<types::MediaItem> items;
        if (call.state) items = co_await commands::media_embeddings::current_media(*call.state);
        for (const std::string& handle : args.media) {
            auto item = tools::resolve_media_handle(items, handle);
            if (!item) co_return std::unexpected(item.error());
            if (item->is_offline) {
                co_return std::unexpected(python_rejected(item->file_name + " is offline: its file is missing from disk"));
            }
            inputs[handle] = item->file_path;
            media_files.emplace_back(item->file_path);
        }
    }
    if (!sandbox) co_return std::unexpected(python_rejected(sandbox.error()));

    auto cache = utils::cache_dir();
    if (!cache) co_return std::unexpected(TavikError::internal(cache.error().to_string()));
    auto run_dir = new_run_dir(*cache);
    if (!run_dir) co_return std::unexpected(run_dir.error());
    if (auto written = write_file(*run_dir / "script.py", args.code); !written) co_return std::unexpected(written.error());
    const std::string inputs_text = nlohmann::json(inputs).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (auto written = write_file(*run_dir / "inputs.json", inputs_text); !written) {
        co_return std::unexpected(written.error());
    }
    auto root = python_runtime::runtime_root();
    if (!root) co_return std::unexpected(root.error());
    // Scripts may write in the runtime folder (uv's caches live there) but
    // never in `lib`, which the sandbox shows read-only: the helper written
    // here from outside must not follow a link a script left. `lib` must be
    // a real folder, and the helper replaces its old copy by a rename.
    const std::filesystem::path lib = *root / "lib";
    std::error_code ec;
    std::filesystem::create_directories(*root, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, utils::lossy_utf8(root->string())));
    if (std::filesystem::is_symlink(lib, ec)) std::filesystem::remove(lib, ec);
    std::filesystem::create_directory(lib, ec);
    if (ec || !std::filesystem::is_directory(std::filesystem::symlink_status(lib, ec))) {
        co_return std::unexpected(TavikError::io("the Python runtime's lib folder is not a folder: " +
                                                 utils::lossy_utf8(lib.string())));
    }
    auto writing = utils::write_bytes_atomic(lib / "tavik_tools.py", std::string(python_tool_server::helper_module()));
    auto helper = co_await std::move(writing);
    if (!helper) co_return std::unexpected(TavikError::io("cannot write the Python tool helper"));

    std::optional<std::filesystem::path> project;
    if (call.state) {
        auto rooting = workspace_path::workspace_root(*call.state);
        auto found = co_await std::move(rooting);
        if (found) project = std::move(*found);
    }
    std::vector<std::filesystem::path> readable = media_files;
    readable.push_back(lib);
    const local_process::SandboxView view{project, {*run_dir, *root}, std::move(readable)};

    progress(call, "Preparing Python");
    auto ensuring = python_runtime::ensure_uv(*root);
    auto uv = co_await std::move(ensuring);
    if (!uv) co_return std::unexpected(TavikError::internal("could not install the Python runtime: " + uv.error()));

    if (!args.packages.empty()) {
        progress(call, "Installing Python packages");
        auto wrapped = sandbox->wrap(python_runtime::uv_run(*uv, *root, *run_dir, args.packages, {"python", "-c", ""}), view);
        if (!wrapped) co_return std::unexpected(wrapped.error());
        auto installing = python_runtime::install_packages(std::move(*wrapped), args.packages, call.ctx);
        auto installed = co_await std::move(installing);
        if (!installed) co_return std::unexpected(installed.error());
    }

    auto listener = python_tool_server::open_listener();
    if (!listener) {
        co_return std::unexpected(TavikError::from_io(std::error_code(listener.error(), std::system_category())));
    }
    local_process::Prepared command = python_runtime::uv_run(*uv, *root, *run_dir, args.packages, {"python", "script.py"});
    auto& env = command.command.environment;
    env.emplace_back("TAVIK_TOOLS_PORT", std::to_string(listener->port));
    env.emplace_back("TAVIK_TOOLS_NONCE", listener->nonce);
    env.emplace_back("TAVIK_INPUTS", (*run_dir / "inputs.json").string());
    if (project) env.emplace_back("TAVIK_PROJECT_DIR", project->string());
    auto wrapped = sandbox->wrap(std::move(command), view);
    if (!wrapped) co_return std::unexpected(wrapped.error());

    progress(call, "Running Python");
    // The script's tool calls are served one at a time inside the
    // supervisor's loop, each bounded by the script's own deadline.
    auto state = std::make_shared<python_tool_server::Listener>(std::move(*listener));
    auto calls = std::make_shared<std::uint64_t>(0);
    const python_tool_server::PythonToolDispatcher dispatcher(call.app, call.state);
    local_process::Watch watch{state->fd.get(), [state, calls, dispatcher](std::chrono::steady_clock::time_point deadline) {
                                   const int connection = ::accept4(state->fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
                                   if (connection < 0) return true;  // accepting failed: go on
                                   const utils::UniqueFd owned(connection);
                                   auto counted = python_tool_server::serve(connection, dispatcher, state->nonce,
                                                                            *calls, deadline);
                                   if (!counted) return false;
                                   *calls += *counted;
                                   return true;
                               }};
    const ToolCtx ctx = call.ctx;
    const auto limit = effective_timeout(args.timeout_sec);
    auto work = [prepared = std::make_shared<local_process::Prepared>(std::move(*wrapped)), limit, ctx, watch] {
        return local_process::run_to_end_blocking(std::move(*prepared), limit, [ctx] { return ctx.is_cancelled(); },
                                                  {}, watch);
    };
    auto running = runtime::spawn_blocking(std::move(work));
    auto finished = co_await std::move(running);
    if (!finished) {
        co_return std::unexpected(TavikError::from_io(std::error_code(finished.error(), std::system_category())));
    }
    Outcome outcome;
    outcome.run = std::move(*finished);
    outcome.tool_calls = *calls;
    outcome.run_dir = *run_dir;
    outcome.files = list_files(*run_dir);
    co_return outcome;
}

runtime::Task<ToolOutcome> run_in(ToolCall call, const std::expected<local_process::Sandbox, std::string>& sandbox) {
    auto read = json::from_text<Args>(call.args);
    if (!read) co_return python_error("invalid args for execute_python: " + read.error().to_string());
    if (utils::trim_unicode_space(read->code).empty()) co_return python_error("code is empty");
    if (auto refused = python_runtime::check_packages(read->packages)) co_return python_error(*refused);
    if (!sandbox) co_return python_error(sandbox.error());
    auto executing = execute(std::move(call), std::move(*read), sandbox);
    auto outcome = co_await std::move(executing);
    if (!outcome) co_return python_error(outcome.error().to_string());
    co_return ToolOutcome{outcome->to_json(), outcome->is_failure()};
}

runtime::Task<ToolOutcome> run(ToolCall call) {
    auto running = run_in(std::move(call), local_process::Sandbox::shared());
    auto outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::python_exec
