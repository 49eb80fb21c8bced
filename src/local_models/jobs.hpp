#pragma once
// The local task journal store: the one owner of the journal folder for the
// life of the process.
//
// Opening takes an exclusive advisory lock on `.lock` without waiting, so a
// second process (or a second store in this one) on the same folder is
// refused rather than left to race over the same entries. It then learns
// the device id, fails the tasks that were still active when the
// application last stopped (nothing is running them any more) and indexes
// every entry by the generation-graph slot it fills, so that a node finds
// its task again after a restart (`find_correlated_for_owners`).
//
// Records are never cached: every read goes to the file. One mutex
// serialises all journal work of the process, file reads and writes
// included, so a cancel and a fail of one task cannot interleave. An
// operation that ends by an exception while holding it poisons the store:
// later operations would otherwise build on a half-done change.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "local_models/jobs_records.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::local_models::jobs {

namespace recovery {
struct LocalTaskLookup;
struct LocalTaskMatch;
}  // namespace recovery

// The slot a task fills, per project folder and owner. Absent parts order
// before present ones.
struct CorrelationKey {
    std::string project_root;
    std::string project_id;
    std::optional<std::string> account_id;
    std::optional<std::string> server_origin;
    std::string graph_node_id;
    std::string graph_result_id;

    static CorrelationKey of(const std::string& project_root, const LocalJobOwner& owner,
                             std::string graph_node_id, std::string graph_result_id);
    friend auto operator<=>(const CorrelationKey&, const CorrelationKey&) = default;
};

// Non-blank, at most 256 bytes, no NUL: the form of a graph id in a key.
bool valid_graph_id(std::string_view id);
// The key of an entry whose `params` names its slot by two valid graph ids.
std::optional<CorrelationKey> job_key(const LocalJob& job);

struct AmbiguousSlot {
    friend bool operator==(AmbiguousSlot, AmbiguousSlot) = default;
};

class CorrelationState {
public:
    using Slot = std::variant<std::string, AmbiguousSlot>;
    // Two different tasks for one key mark it ambiguous for good.
    void insert(const LocalJob& job);
    const Slot* find(const CorrelationKey& key) const;

private:
    std::map<CorrelationKey, Slot> slots_;
};

// One or two owners: either kind alone, or a project's local owner followed
// by a signed-in owner of the same project.
JobResult<void> validate_access_owners(std::span<const LocalJobOwner> owners);

inline constexpr std::string_view kInterruptedMessage =
    "Local inference was interrupted when the app stopped. Run the node again to retry.";

class LocalJobStore {
public:
    LocalJobStore(const LocalJobStore&) = delete;
    LocalJobStore& operator=(const LocalJobStore&) = delete;
    ~LocalJobStore();

    static JobResult<std::unique_ptr<LocalJobStore>> open(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return root_; }
    const std::string& device_id() const { return device_id_; }
    // The entry's path once the task id's form and device are checked.
    JobResult<std::filesystem::path> job_path(std::string_view task_id) const;

    JobResult<LocalJob> get(std::string_view task_id);
    JobResult<LocalJob> get_for_project(std::string_view task_id, const std::filesystem::path& project_path);
    JobResult<LocalJob> get_for_owners(std::string_view task_id, const std::filesystem::path& project_path,
                                       std::span<const LocalJobOwner> owners);
    JobResult<LocalJob> cancel(std::string_view task_id);
    JobResult<LocalJob> fail(std::string_view task_id, std::string_view message);

    // The task ids of the slots that exactly one task fills (jobs_recovery.cpp).
    JobResult<std::vector<recovery::LocalTaskMatch>> find_correlated_for_owners(
        const std::filesystem::path& project_path, std::span<const LocalJobOwner> owners,
        std::span<const recovery::LocalTaskLookup> lookups);

private:
    // Held for one operation; poisons the store when that operation ends by
    // an exception.
    class Guard {
    public:
        explicit Guard(LocalJobStore& store);
        ~Guard();

    private:
        LocalJobStore& store_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    LocalJobStore(std::filesystem::path root, std::string device_id, utils::UniqueFd lock_file);

    JobResult<std::unique_ptr<Guard>> lock();
    // Callers hold the mutex.
    JobResult<LocalJob> load(std::string_view task_id) const;
    JobResult<void> persist(const LocalJob& job) const;
    JobResult<void> recover_interrupted();

    std::filesystem::path root_;
    std::string device_id_;
    utils::UniqueFd lock_file_;
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    CorrelationState correlation_;
};

}  // namespace tavik::local_models::jobs
