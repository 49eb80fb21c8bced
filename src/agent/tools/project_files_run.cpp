// The frame of every project file tool call: limits, arguments, the
// window's lock, authorisation before and after, the staging rule, the
// meant file, the operation and the publication of its result.

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "agent/tools/project_files.hpp"
#include "agent/tools/project_files_access.hpp"
#include "agent/tools/project_files_io.hpp"
#include "agent/tools/project_files_meant.hpp"
#include "agent/tools/project_files_ops.hpp"
#include "agent/tools/project_sqlite.hpp"
#include "agent/tools/tool_result.hpp"
#include "runtime/sync.hpp"

namespace tavik::commands::agent_tools::project_files {

namespace {

namespace fs = std::filesystem;
namespace io = project_files_io;
namespace meant = project_files_meant;

// One lock per window, held for a whole call so the window's calls of these
// tools run one at a time. Kept beside the window state rather than in it:
// nothing else takes it.
std::shared_ptr<runtime::AsyncMutex> project_files_lock(const state::app::AppState* window) {
    static std::mutex guard;
    static auto* locks = new std::map<const state::app::AppState*, std::weak_ptr<runtime::AsyncMutex>>();
    std::lock_guard held(guard);
    std::erase_if(*locks, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = (*locks)[window];
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<runtime::AsyncMutex>();
        slot = lock;
    }
    return lock;
}

const std::string kInvalidArgs = "invalid args for ";

bool is_write_tool(std::string_view name) {
    return name == "create_project_file" || name == "edit_project_file" || name == "delete_project_file" ||
           name == "mutate_project_sqlite" || name == "save_project_file_as_pdf";
}

bool is_staged_tool(std::string_view name) { return std::ranges::find(kStagedTools, name) != kStagedTools.end(); }

runtime::Task<Result<nlohmann::json>> unknown_operation() {
    co_return std::unexpected(rejected("unknown project file operation"));
}

bool same_context(const Context& a, const Context& b) {
    return a.auth_generation == b.auth_generation && a.root == b.root && a.project_id == b.project_id &&
           a.account_id == b.account_id && a.server_origin == b.server_origin;
}

// The SQLite tools answer a message for every refusal; the model sees it
// as the tool's rejection.
template <class F>
runtime::Task<Result<nlohmann::json>> sqlite_call(F work) {
    auto wrapped = [work = std::move(work)]() -> Result<nlohmann::json> {
        auto answer = work();
        if (!answer) return std::unexpected(rejected(std::move(answer.error())));
        return std::move(*answer);
    };
    auto running = project_files_ops::on_worker<nlohmann::json>(std::move(wrapped));
    Result<nlohmann::json> done = co_await std::move(running);
    co_return done;
}

// The task of one operation; no operation awaits here, so no argument of
// it outlives its own statement.
runtime::Task<Result<nlohmann::json>> operation_task(const project_files_ops::Call& call, std::string_view name,
                                                     const fs::path& file) {
    const Args& args = call.args;
    if (name == "browse_project_files") return project_files_ops::browse(call, file);
    if (name == "search_project_files") {
        auto work = [root = call.root, query = args.query, content = args.content]() -> Result<nlohmann::json> {
            auto found = io::search(root, query, content);
            if (!found) return std::unexpected(rejected(found.error()));
            return std::move(*found);
        };
        return project_files_ops::on_worker<nlohmann::json>(std::move(work));
    }
    if (name == "read_project_file") return project_files_ops::read(call, file);
    if (name == "create_project_file") return project_files_ops::create(call, file);
    if (name == "edit_project_file") return project_files_ops::edit(call, file);
    if (name == "delete_project_file") return project_files_ops::remove(call, file);
    if (name == "save_project_file_as_pdf") return project_files_ops::save_as_pdf(call, file);
    if (name == "inspect_project_sqlite") {
        auto work = [file] { return project_sqlite::inspect(file); };
        return sqlite_call(std::move(work));
    }
    if (name == "query_project_sqlite") {
        auto work = [file, table = args.table, columns = args.columns, where = args.where, offset = args.offset,
                     limit = args.limit] { return project_sqlite::query(file, table, columns, where, offset, limit); };
        return sqlite_call(std::move(work));
    }
    if (name == "mutate_project_sqlite") {
        auto work = [file, revision = args.expected_revision, changes = args.changes] {
            return project_sqlite::mutate(file, revision, changes);
        };
        return sqlite_call(std::move(work));
    }
    if (name == "inspect_project_catalog") return project_files_ops::catalog(call);
    return unknown_operation();
}

}  // namespace

runtime::Task<Result<nlohmann::json>> run(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                          std::string name, std::string args_text, bool approved) {
    if (args_text.size() > kMaxToolArgumentBytes) co_return std::unexpected(rejected("tool arguments exceed 2 MiB"));
    auto parsed = parse_args(args_text);
    if (!parsed) {
        const auto* reader = parsed.error().as<error_kind::Serialization>();
        co_return std::unexpected(TavikError(error_kind::Serialization{
            kInvalidArgs + name + ": " + (reader != nullptr ? reader->text : parsed.error().to_string())}));
    }
    const Args args = std::move(*parsed);

    std::shared_ptr<runtime::AsyncMutex> lock = project_files_lock(state.get());
    runtime::AsyncMutex::Guard held = co_await lock->lock();

    const bool write = is_write_tool(name);
    auto authorising = context(app, *state, write);
    auto first = co_await std::move(authorising);
    if (!first) co_return std::unexpected(std::move(first.error()));
    if (!(name == "browse_project_files" && !args.context)) {
        if (auto refusal = context_refusal(args.context, *first)) co_return std::unexpected(rejected(*refusal));
    }
    if (is_staged_tool(name) && !approved) {
        co_return std::unexpected(rejected("stage file/SQLite changes in propose_changes and wait for Accept"));
    }

    const fs::path root = first->root;
    fs::path file = root;
    std::optional<meant::Located> located;
    const bool no_path = name == "search_project_files" || name == "inspect_project_catalog" ||
                         (name == "browse_project_files" && args.path.empty());
    if (name == "create_project_file") {
        auto resolved = io::resolve(root, args.path, true);
        if (!resolved) co_return std::unexpected(rejected(resolved.error()));
        file = std::move(*resolved);
    } else if (!no_path) {
        const bool follow = std::ranges::find(kReadOnlyTools, name) != kReadOnlyTools.end();
        auto found = meant::locate(root, args.path, follow);
        if (auto* refusal = std::get_if<std::string>(&found)) co_return std::unexpected(rejected(*refusal));
        located = std::get<meant::Located>(std::move(found));
        file = located->path;
    }

    const project_files_ops::Call call{app, state, root, args};
    auto operating = operation_task(call, name, file);
    auto object = co_await std::move(operating);
    if (!object) co_return std::unexpected(std::move(object.error()));

    auto again = context(app, *state, write);
    auto second = co_await std::move(again);
    if (!second) co_return std::unexpected(std::move(second.error()));
    if (!same_context(*first, *second)) {
        co_return std::unexpected(rejected("project/account changed before result publication"));
    }
    if (located && located->sent) {
        (*object)["path_followed"] = nlohmann::json{{"requested", *located->sent}, {"path", located->meant}};
    }
    auto context_value = json::to_value(*first);
    if (!context_value) co_return std::unexpected(TavikError::serialization(context_value.error().to_string()));
    (*object)["context"] = std::move(*context_value);
    const std::string text = object->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kMaxToolResultBytes) co_return std::unexpected(rejected("tool result exceeds 64 KiB"));
    co_return std::move(*object);
}

runtime::Task<ToolOutcome> execute(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                   std::string name, std::string args_text, bool approved) {
    auto running = run(app, std::move(state), std::move(name), std::move(args_text), approved);
    auto result = co_await std::move(running);
    if (!result) {
        // An argument text that does not read is answered as the executor
        // answers one for every tool.
        const auto* reader = result.error().as<error_kind::Serialization>();
        if (reader != nullptr && reader->text.starts_with(kInvalidArgs)) {
            co_return ToolOutcome{tool_result::error_json(reader->text), true};
        }
        co_return ToolOutcome{tool_result::tool_error_json(result.error()), true};
    }
    co_return ToolOutcome{result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false};
}

}  // namespace tavik::commands::agent_tools::project_files

namespace tavik::commands::agent_tools::project_file_changes {

std::string with_picture(std::string_view result_text, const nlohmann::json& picture) {
    nlohmann::json parsed = nlohmann::json::parse(result_text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        parsed["picture"] = picture;
        return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    nlohmann::json wrapped = nlohmann::json::object();
    wrapped["result"] = std::string(result_text);
    wrapped["picture"] = picture;
    return wrapped.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavik::commands::agent_tools::project_file_changes
