#pragma once
// The operations of the project file tools, each on a checked path, each
// answering the JSON object the runner publishes. Used by project_files_run.cpp.

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "agent/tools/project_files.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::project_files_ops {

struct Call {
    platform::AppHandle& app;
    std::shared_ptr<state::app::AppState> state;
    std::filesystem::path root;  // canonical
    const project_files::Args& args;
};

// Runs blocking work; a worker that cannot be joined is AgentToolRejected
// with its text.
template <class T, class F>
runtime::Task<Result<T>> on_worker(F work) {
    try {
        auto running = runtime::spawn_blocking(std::move(work));
        Result<T> done = co_await std::move(running);
        co_return done;
    } catch (const std::exception& e) {
        co_return std::unexpected(project_files::rejected(e.what()));
    }
}

runtime::Task<Result<nlohmann::json>> browse(const Call& call, std::filesystem::path folder);
runtime::Task<Result<nlohmann::json>> read(const Call& call, std::filesystem::path file);
runtime::Task<Result<nlohmann::json>> create(const Call& call, std::filesystem::path file);
runtime::Task<Result<nlohmann::json>> edit(const Call& call, std::filesystem::path file);
runtime::Task<Result<nlohmann::json>> remove(const Call& call, std::filesystem::path file);
runtime::Task<Result<nlohmann::json>> save_as_pdf(const Call& call, std::filesystem::path source);
runtime::Task<Result<nlohmann::json>> catalog(const Call& call);

// The path of `file` relative to the root, "/"-separated.
std::string relative_text(const std::filesystem::path& root, const std::filesystem::path& file);

}  // namespace tavik::commands::agent_tools::project_files_ops
