#pragma once
// The watcher's and listener's server task, "media_describe", as tests
// script it on the stand-in:
//
//   POST /v0/tasks        a "media_describe" body: a new task "describe-<n>"
//                         queued, its body kept; other types 400
//   GET  /v0/tasks/{id}   the task's scripted polls, one per request, the
//                         last repeated: a record (status, result metadata,
//                         error) or an error status
//   POST /v0/files/upload  once refuse_uploads_named or on_upload is called: files whose
//                         name starts with a refused prefix get its status,
//                         the others the stand-in's usual {"url","s3_key"}
//
// Both answer 401 without a known bearer, as the server does.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::test {

class ProductServerStandIn;

// One poll's answer: an HTTP error when `http_status` is not 200, else the
// task record with this status, result metadata and error.
struct DescribePoll {
    int http_status = 200;
    std::string status = "running";
    std::optional<nlohmann::json> result_metadata;
    std::optional<std::string> error;
};

// A task that completed with {"watch": answer} as its result metadata.
DescribePoll completed_watch(nlohmann::json answer);
// A task that completed with {"listen": answer} as its result metadata.
DescribePoll completed_listen(nlohmann::json answer);
// Completed without result metadata.
DescribePoll completed_without_metadata();
// Failed, with or without an error text.
DescribePoll failed_task(std::optional<std::string> error = std::nullopt);
// Still running.
DescribePoll still_running();
// The poll itself fails with this status (503 by default).
DescribePoll poll_error(int http_status = 503);

class MediaDescribeTasks {
public:
    explicit MediaDescribeTasks(ProductServerStandIn& server);
    ~MediaDescribeTasks();
    MediaDescribeTasks(const MediaDescribeTasks&) = delete;
    MediaDescribeTasks& operator=(const MediaDescribeTasks&) = delete;

    // The polls of the next tasks created, one list per task in creation
    // order; a task created without a list of its own runs for ever.
    void script(std::vector<DescribePoll> polls);
    // The polls of every task created without a list of its own.
    void script_every_task(std::vector<DescribePoll> polls);
    // POST /v0/tasks answers this status and error message (once per call)
    // instead of creating a task.
    void refuse_next_creation(int http_status, std::string message = "task refused");

    // Uploads of files whose name starts with `prefix` answer this status
    // from now on (the watch and listen tools upload two files at once).
    void refuse_uploads_named(std::string prefix, int http_status, std::string message = "upload refused");
    // Told the name of every file that is being uploaded, before the answer
    // goes back (on the stand-in's thread).
    void on_upload(std::function<void(const std::string& file_name)> seen);

    // The bodies of the created tasks, oldest first.
    std::vector<nlohmann::json> created() const;
    // GET requests of each task so far.
    std::size_t polls_of(const std::string& task_id) const;

    struct State;

private:
    void install_upload_route();
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
