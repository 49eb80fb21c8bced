#include "local_models/jobs.hpp"

#include <dirent.h>
#include <sys/file.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "base/error.hpp"
#include "local_models/package_rules.hpp"
#include "runtime_cache/file_lock.hpp"
#include "utils/font_util.hpp"
#include "utils/log.hpp"

namespace tavik::local_models::jobs {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kEntryLimit = 10'000;

std::unexpected<std::string> fail_with(std::string message) { return std::unexpected(std::move(message)); }

// The member as a string when `params` is an object holding one there.
std::optional<std::string> string_member(const nlohmann::json& params, const char* name) {
    const auto it = params.find(name);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

CorrelationKey CorrelationKey::of(const std::string& project_root, const LocalJobOwner& owner,
                                  std::string graph_node_id, std::string graph_result_id) {
    return CorrelationKey{project_root,           owner.project_id,         owner.account_id,
                          owner.server_origin,    std::move(graph_node_id), std::move(graph_result_id)};
}

bool valid_graph_id(std::string_view id) {
    return !is_blank(id) && id.size() <= 256 && id.find('\0') == std::string_view::npos;
}

std::optional<CorrelationKey> job_key(const LocalJob& job) {
    const auto& params = job.record.params;
    if (!params || !params->is_object()) return std::nullopt;
    auto node = string_member(*params, "graph_node_id");
    auto result = string_member(*params, "graph_result_id");
    if (!node || !result || !valid_graph_id(*node) || !valid_graph_id(*result)) return std::nullopt;
    return CorrelationKey::of(job.project_root, job.owner, std::move(*node), std::move(*result));
}

void CorrelationState::insert(const LocalJob& job) {
    auto key = job_key(job);
    if (!key) return;
    auto [it, inserted] = slots_.try_emplace(std::move(*key), job.record.task_id);
    if (inserted) return;
    if (const auto* task = std::get_if<std::string>(&it->second); task && *task == job.record.task_id) return;
    it->second = AmbiguousSlot{};
}

const CorrelationState::Slot* CorrelationState::find(const CorrelationKey& key) const {
    const auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : &it->second;
}

JobResult<void> validate_access_owners(std::span<const LocalJobOwner> owners) {
    if (owners.empty() || owners.size() > 2) return fail_with("Local task access requires one or two native authorities");
    for (const auto& owner : owners) {
        if (auto ok = owner.validate(); !ok) return ok;
    }
    if (owners.size() == 2) {
        if (owners[0].project_id != owners[1].project_id) {
            return fail_with("Local task access authorities must share one project");
        }
        if (owners[0].signed_in() || !owners[1].signed_in()) {
            return fail_with("Personal access may combine only local and one signed-in authority");
        }
    }
    return {};
}

// ---- the store ---------------------------------------------------------------

LocalJobStore::Guard::Guard(LocalJobStore& store)
    : store_(store), lock_(store.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

LocalJobStore::Guard::~Guard() {
    if (std::uncaught_exceptions() > exceptions_at_entry_) store_.poisoned_ = true;
}

JobResult<std::unique_ptr<LocalJobStore::Guard>> LocalJobStore::lock() {
    if (poisoned_) return fail_with("Local task journal lock is poisoned");
    auto guard = std::make_unique<Guard>(*this);
    if (poisoned_) return fail_with("Local task journal lock is poisoned");
    return guard;
}

LocalJobStore::LocalJobStore(fs::path root, std::string device_id, utils::UniqueFd lock_file)
    : root_(std::move(root)), device_id_(std::move(device_id)), lock_file_(std::move(lock_file)) {}

LocalJobStore::~LocalJobStore() {
    if (lock_file_ && ::flock(lock_file_.get(), LOCK_UN) != 0) {
        log::warn("tavik_app_lib::local_models::jobs", "Failed to unlock local task journal", {{"error", os_error_text(errno)}});
    }
}

JobResult<std::unique_ptr<LocalJobStore>> LocalJobStore::open(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail_with("Cannot create local task journal: " + ec.message());
    if (auto ok = reject_link(root); !ok) return std::unexpected(ok.error());
    fs::path canonical = fs::canonical(root, ec);
    if (ec) return fail_with(ec.message());

    const fs::path lock_path = canonical / ".lock";
    if (auto ok = reject_link(lock_path); !ok) return std::unexpected(ok.error());
    auto lock_file = runtime_cache::open_lock_file(lock_path);
    if (!lock_file) return fail_with("Cannot open local task journal lock: " + lock_file.error().code.message());
    auto locked = runtime_cache::try_lock_exclusive(lock_file->get(), lock_path);
    if (!locked || !*locked) {
        const std::string why = locked ? os_error_text(EWOULDBLOCK) : locked.error().code.message();
        return fail_with("Local task journal is already in use or cannot be locked: " + why);
    }
    // From here every failure closes the lock file, which releases the lock.
    auto device_id = load_device_id(canonical);
    if (!device_id) return std::unexpected(device_id.error());
    std::unique_ptr<LocalJobStore> store(
        new LocalJobStore(std::move(canonical), std::move(*device_id), std::move(*lock_file)));
    if (auto recovered = store->recover_interrupted(); !recovered) return std::unexpected(recovered.error());
    return store;
}

JobResult<fs::path> LocalJobStore::job_path(std::string_view task_id) const {
    auto name = job_file_name(task_id, device_id_);
    if (!name) return std::unexpected(name.error());
    return root_ / *name;
}

JobResult<void> LocalJobStore::recover_interrupted() {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root_.c_str()), &::closedir);
    if (!dir) return fail_with(os_error_text(errno));
    std::size_t seen = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return fail_with(os_error_text(errno));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Every entry counts, whatever its name: the limit bounds the work
        // of an open, not the number of tasks.
        if (++seen > kEntryLimit) return fail_with("Local task journal entry limit exceeded");
        const fs::path path(name);
        if (path.extension() != ".json") continue;
        const std::string task_id = path.stem().string();
        if (!fonts::is_valid_utf8(task_id)) return fail_with("Invalid local task journal filename");
        JobResult<LocalJob> job = [&] {
            auto guard = lock();
            if (!guard) return JobResult<LocalJob>(std::unexpected(guard.error()));
            return load(task_id);
        }();
        if (!job) return std::unexpected(job.error());
        if (is_active_status(job->record.status)) {
            auto failed = fail(task_id, kInterruptedMessage);
            if (!failed) return std::unexpected(failed.error());
        }
        auto guard = lock();
        if (!guard) return std::unexpected(guard.error());
        // Indexed as loaded: failing a task never changes the slot it fills.
        correlation_.insert(*job);
    }
    return {};
}

JobResult<LocalJob> LocalJobStore::load(std::string_view task_id) const {
    auto path = job_path(task_id);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_bounded(*path, kJobEntryByteLimit);
    if (!bytes) return std::unexpected(bytes.error());
    auto job = decode_job(*bytes);
    if (!job) return fail_with("Corrupt local task journal entry " + std::string(task_id) + ": " + job.error());
    if (auto ok = job->owner.validate(); !ok) return std::unexpected(ok.error());
    if (job->record.task_id != task_id || !fs::path(job->project_root).is_absolute() ||
        !is_known_status(job->record.status)) {
        return fail_with("Corrupt local task journal identity or state: " + std::string(task_id));
    }
    return job;
}

JobResult<void> LocalJobStore::persist(const LocalJob& job) const {
    auto bytes = encode_job(job);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > kJobEntryByteLimit) return fail_with("Local task journal entry exceeds size limit");
    auto path = job_path(job.record.task_id);
    if (!path) return std::unexpected(path.error());
    return write_atomic(*path, *bytes);
}

JobResult<LocalJob> LocalJobStore::get(std::string_view task_id) {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    return load(task_id);
}

JobResult<LocalJob> LocalJobStore::get_for_project(std::string_view task_id, const fs::path& project_path) {
    auto job = get(task_id);
    if (!job) return job;
    auto project = canonical_project(project_path);
    if (!project) return std::unexpected(project.error());
    if (*project != job->project_root) return fail_with("Local task belongs to a different project");
    return job;
}

JobResult<LocalJob> LocalJobStore::get_for_owners(std::string_view task_id, const fs::path& project_path,
                                                  std::span<const LocalJobOwner> owners) {
    if (auto ok = validate_access_owners(owners); !ok) return std::unexpected(ok.error());
    auto job = get_for_project(task_id, project_path);
    if (!job) return job;
    for (const auto& owner : owners) {
        if (owner == job->owner) return job;
    }
    return fail_with("Local task belongs to a different project, account, or server");
}

JobResult<LocalJob> LocalJobStore::cancel(std::string_view task_id) {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    auto job = load(task_id);
    if (!job) return job;
    auto& record = job->record;
    if (record.status == "completed" || record.status == "failed") {
        return fail_with("Local task is already " + record.status);
    }
    if (record.status != "cancelled") {
        record.status = "cancelled";
        record.progress_message.reset();
        record.error = "cancelled";
    }
    record.updated_at = now_updated_at();
    if (auto ok = persist(*job); !ok) return std::unexpected(ok.error());
    return job;
}

JobResult<LocalJob> LocalJobStore::fail(std::string_view task_id, std::string_view message) {
    if (is_blank(message)) return fail_with("Local task failure requires an error message");
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    auto job = load(task_id);
    if (!job) return job;
    auto& record = job->record;
    if (!is_active_status(record.status)) return fail_with("Local task is already " + record.status);
    record.status = "failed";
    record.progress_message.reset();
    record.error = std::string(message);
    record.updated_at = now_updated_at();
    if (auto ok = persist(*job); !ok) return std::unexpected(ok.error());
    return job;
}

}  // namespace tavik::local_models::jobs
