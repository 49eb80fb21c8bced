#pragma once
// The partner render farm's IPC commands. The page names the farm by a base
// URL with every call (nothing is preset: `zervq_pipeline_config` answers
// null) and may describe the request itself (a transport description,
// checked by the gate in ai_studio/zervq_pipeline.hpp); every failure is
// answered as plain text.
//
//   zervq_pipeline_tasks    GET /api/farm/tasks, or the described request
//   zervq_pipeline_submit   a job, recorded first so a retry is safe
//                           (submissions.hpp): POST /api/farm/jobs with
//                           "X-PC-Monitor: dashboard", or the described request
//   zervq_pipeline_upload   a reference picture from disk as the raw body
//   zervq_pipeline_result   one result of a job into the cache's
//                           "zervq-results", published only once its size
//                           and SHA-256 match

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::zervq_pipeline {

runtime::Task<std::expected<nlohmann::json, std::string>> zervq_pipeline_config();

runtime::Task<std::expected<nlohmann::json, std::string>> zervq_pipeline_tasks(
    std::string base_url, std::optional<nlohmann::json> transport);

runtime::Task<std::expected<nlohmann::json, std::string>> zervq_pipeline_submit(
    std::string base_url, nlohmann::json request, nlohmann::json identity, std::optional<nlohmann::json> transport);

Result<void> register_pipeline_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::zervq_pipeline
