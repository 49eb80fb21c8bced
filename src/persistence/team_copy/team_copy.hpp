#pragma once
// Copying a personal project into a team. What the server cannot read (the
// generated results of the project's AI Studio workspaces) is frozen into
// content-addressed files, the request is recorded once as a copy intent so
// that an interrupted copy resumes with the same content, the files are
// uploaded with progress, and the server creates the team project.
//
// The copy area, in the instance data folder (private to the user: folders
// 0700, files 0600, since they hold unpublished media):
//   project-copy-intents/{projectId}.json     the intent, written once
//   project-copy-intents/{projectId}-files/   the frozen files, by SHA-256

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "persistence/team_copy/team_copy_media.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
struct AccountBearer;
struct ServerError;
class TavikServerClient;
}  // namespace tavik::server
namespace tavik::state {
class LocalProjectCatalog;
}
namespace tavik::state::local_project_repository {
class RepositoryError;
}
namespace tavik::utils {
class AtomicWriteError;
}

namespace tavik::commands::project::team_copy {

inline constexpr std::string_view kCopyProgressEvent = "tavik://project-copy-progress";
inline constexpr std::string_view kCopyIntentsFolder = "project-copy-intents";

enum class CopySourceStatus { Ready, LocalSnapshot, DifferentAccount, DifferentServer, TeamProject };
// "ready", "local_snapshot", "different_account", "different_server", "team_project".
std::string_view copy_source_status_text(CopySourceStatus status);

// One copy request as it is kept on disk.
struct CopyIntent {
    std::string source_project_id;
    std::string project_id;  // the destination, as the page passed it
    std::string team_id;
    std::string name;  // trimmed
    std::string account_id;
    std::string server_origin;
    nlohmann::json payload;  // the body of the copy request
    std::vector<FrozenCopyFile> local_files;

    friend bool operator==(const CopyIntent&, const CopyIntent&) = default;
};

// A stored intent may be resumed only by the same request of the same
// account on the same server; payload and files are not compared.
// ProjectRepository "Project copy Retry belongs to another request, account
// or server".
Result<void> validate_intent(const CopyIntent& stored, const CopyIntent& requested);

// ProjectRepository with the display text of what went wrong.
TavikError copy_error(std::string text);
TavikError copy_error(const server::ServerError& error);
TavikError copy_error(const state::local_project_repository::RepositoryError& error);
TavikError copy_error(const utils::AtomicWriteError& error);

using CopyClock = std::function<std::chrono::steady_clock::time_point()>;

// The identity of one copy's progress events, sent to every window: phase
// "preparing", "uploading" or "finalizing" with the byte and file counts.
class CopyProgressReporter {
public:
    CopyProgressReporter(platform::AppHandle* app, std::string project_id, std::string user,
                         std::string server_origin);
    void report(std::string_view phase, std::uint64_t bytes_sent, std::uint64_t total_bytes,
                std::uint64_t completed_files, std::uint64_t total_files) const;

private:
    platform::AppHandle* app_;
    std::string project_id_;
    std::string user_;
    std::string server_origin_;
};

// The saved local snapshot of a personal project ("settings", "workspaces",
// and "files" when any were frozen) with its frozen files in file-id order;
// no snapshot for a project the catalogue does not know. Blocking.
struct PersonalCopySnapshot {
    std::optional<nlohmann::json> snapshot;
    std::vector<FrozenCopyFile> files;
};
Result<PersonalCopySnapshot> saved_personal_copy_snapshot(const state::LocalProjectCatalog& catalog,
                                                          const types::project_model::ProjectId& source,
                                                          const std::filesystem::path& files_dir, bool local_only);

// How the source stands for this account and server. Asks the server only
// for a local-only project (404: "local_snapshot").
runtime::Task<Result<CopySourceStatus>> source_copy_status(const state::LocalProjectCatalog& catalog,
                                                           const server::TavikServerClient& client,
                                                           types::project_model::ProjectId source,
                                                           const server::AccountBearer& bearer);

// ProjectRepository "Account or server changed during Project copy" once
// the bearer is no longer the signed-in account's.
runtime::Task<Result<void>> require_current_account(const server::TavikServerClient& client,
                                                    const server::AccountBearer& bearer);

// PUT /v0/projects/{project_id}/team-copy-files/{sha256}?team_id=… with the
// frozen file streamed in 1 MiB reads (900 s, the transfer client);
// `progress` is told the bytes of this file sent so far after each read.
runtime::Task<Result<void>> upload_project_copy_file_with_account(const server::TavikServerClient& client,
                                                                  const server::AccountBearer& bearer,
                                                                  const CopyIntent& intent,
                                                                  const FrozenCopyFile& file,
                                                                  std::function<void(std::uint64_t)> progress);

// `instance data folder`/project-copy-intents.
std::filesystem::path copy_intents_dir(const std::filesystem::path& instance_data_dir);

struct TeamCopyRequest {
    std::string source_project_id;
    std::string project_id;
    std::string team_id;
    std::string name;
    std::optional<std::string> expected_account_id;
    std::optional<std::string> expected_server_origin;
};

// The two commands' bodies. `clock` paces the progress during an upload
// (the steady clock when empty).
runtime::Task<Result<nlohmann::json>> personal_project_copy_status(platform::AppHandle& app,
                                                                   const server::TavikServerClient& client,
                                                                   std::string source_project_id);
runtime::Task<Result<nlohmann::json>> copy_personal_project(platform::AppHandle& app,
                                                            const server::TavikServerClient& client,
                                                            TeamCopyRequest request, CopyClock clock = {});

}  // namespace tavik::commands::project::team_copy

template <>
struct tavik::json::Codec<tavik::commands::project::team_copy::CopyIntent>
    : tavik::json::Record<tavik::commands::project::team_copy::CopyIntent, "CopyIntent"> {
    using T = tavik::commands::project::team_copy::CopyIntent;
    static constexpr auto fields =
        std::tuple{field<"source_project_id">(&T::source_project_id), field<"project_id">(&T::project_id),
                   field<"team_id">(&T::team_id),
                   field<"name">(&T::name),
                   field<"account_id">(&T::account_id),
                   field<"server_origin">(&T::server_origin),
                   field<"payload">(&T::payload),
                   field<"local_files">(&T::local_files)};
};

// Compiled once, in team_copy.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::team_copy::CopyIntent);
