#pragma once
// The partner pipeline's submission records: what makes a retried job
// submission safe. Every submission names a version-4 UUID; the first call
// with an ID stores its whole request as "{id}.json" in the folder
// "zervq-poc" of the data folder (created exclusively, so of two
// simultaneous calls one is first), and from then on the ID accepts only
// an identical request (JSON equality: member order and spacing do not
// matter). A submission sent through the page's transport description also
// keeps the farm's answer as "{id}-response.json"; an identical retry
// replays that answer without contacting the farm, and one whose first
// call never got an answer is refused for good, because the farm may have
// taken the job without our knowing. The default route resends every time.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace tavik::commands::zervq_pipeline {

// The member `submissionId` of `identity`, else of `request`, as a UUID of
// version 4 written lower-case hyphenated (the files' names), or the text
// the page is shown: "Missing persisted submission ID", the UUID parser's
// message, "Submission ID must be UUID v4".
std::expected<std::string, std::string> submission_id(const nlohmann::json& identity, const nlohmann::json& request);

// What a recorded submission asks of its caller.
struct RecordedSubmission {
    // The farm's stored answer to an identical earlier transport
    // submission: answer it and send nothing. None: send the job.
    std::optional<nlohmann::json> replay;
};

// Stores `record` under `id` in `folder` (created when missing), or checks
// it against the stored one as described above.
std::expected<RecordedSubmission, std::string> record_submission(const std::filesystem::path& folder,
                                                                 const std::string& id,
                                                                 const nlohmann::json& record, bool transport);

// Keeps the farm's answer to a transport submission, replacing any earlier one.
runtime::Task<std::expected<void, std::string>> store_submission_answer(std::filesystem::path folder,
                                                                        std::string id, nlohmann::json answer);

}  // namespace tavik::commands::zervq_pipeline
