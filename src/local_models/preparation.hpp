#pragma once
// The one preparation of the built-in model "MiniMax H3" the process runs at
// a time, as the page sees it.
//
// A run installs its progress here as whole snapshots and the page polls
// them; no event is sent. The state is busy from `begin` until `finish`, or,
// when a run ends without finishing (its task aborted), until the last
// blocking file worker it started has let go of its lease: a new run must
// not start while an old worker still writes into the model folders.
// Cancelling only sets the run's shared flag; its steps poll it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_models/catalog.hpp"
#include "local_models/inventory.hpp"

namespace tavik::local_models::preparation {

enum class PreparationPhase {
    MissingFiles,
    Inspecting,
    PreparingRuntime,
    CheckingDevice,
    Downloading,
    Verifying,
    FilesReady,
    Cancelled,
    Failed,
};

enum class DeviceCheck { Unchecked, Checking, CudaAvailable, Failed, Unsupported };

struct PreparedComponent {
    ModelRole role = ModelRole::Diffusion;
    std::string artifact_id;
    std::string file_name;
    std::optional<std::string> path;  // null while the file is missing
    std::uint64_t size_bytes = 0;
    std::string source_url;
    friend bool operator==(const PreparedComponent&, const PreparedComponent&) = default;
};

inline constexpr std::string_view kModelId = "local:minimax-h3";
inline constexpr std::string_view kModelLabel = "MiniMax H3";

struct ModelPreparationSnapshot {
    LocalVideoOperation operation = LocalVideoOperation::Generate;
    std::string model_id{kModelId};
    std::string model_label{kModelLabel};
    PreparationPhase phase = PreparationPhase::MissingFiles;
    DeviceCheck device_check = DeviceCheck::Unchecked;
    std::vector<PreparedComponent> components;
    std::vector<std::string> roots;
    std::vector<std::string> unavailable_roots;
    std::string managed_directory;
    std::string license_url;
    std::uint64_t missing_bytes = 0;
    std::uint64_t required_download_bytes = 0;
    std::optional<std::uint64_t> available_bytes;
    std::uint64_t received_bytes = 0;
    std::uint64_t transfer_bytes = 0;
    std::optional<std::string> active_artifact_id;
    std::optional<std::string> error;
    // The verified files the components were built from; shared, never
    // copied with the snapshot, and never sent.
    std::shared_ptr<const std::vector<VerifiedModelAsset>> verified =
        std::make_shared<const std::vector<VerifiedModelAsset>>();

    static ModelPreparationSnapshot new_for_operation(std::vector<std::string> roots, std::string managed_directory,
                                                      LocalVideoOperation operation);
    void apply_verified(std::vector<VerifiedModelAsset> files);
    // Sets `components` and `missing_bytes` for the snapshot's operation.
    void rebuild_components(const std::vector<VerifiedModelAsset>& files);
    // "files-ready" when every role of the operation has a verified file.
    PreparationPhase files_ready_phase() const;
    ModelPreparationSnapshot projected_for_operation(LocalVideoOperation other) const;
};

// The snapshot as the page receives it: 17 camelCase keys in order.
std::expected<std::string, std::string> snapshot_text(const ModelPreparationSnapshot& snapshot);

// The roles the built-in model supplies for an operation, in order.
std::vector<ModelRole> operation_roles(LocalVideoOperation operation);

enum class PreparationError { AlreadyRunning, Unavailable };
// "Model preparation is already running", "Model preparation state is unavailable".
std::string_view message(PreparationError error);

class ModelPreparationState;

// Counted while a blocking worker of a run does file work.
class PreparationIoLease {
public:
    explicit PreparationIoLease(std::shared_ptr<ModelPreparationState> state) : state_(std::move(state)) {}
    PreparationIoLease(PreparationIoLease&&) = default;
    PreparationIoLease(const PreparationIoLease&) = delete;
    ~PreparationIoLease();

private:
    std::shared_ptr<ModelPreparationState> state_;
};

// The handle of the running preparation.
class PreparationOperation {
public:
    PreparationOperation(std::shared_ptr<ModelPreparationState> state, std::shared_ptr<std::atomic<bool>> cancel)
        : state_(std::move(state)), cancel_(std::move(cancel)) {}
    PreparationOperation(PreparationOperation&&) = default;
    PreparationOperation(const PreparationOperation&) = delete;
    // A run that ends without `finish` leaves "failed" (or "cancelled") with
    // "Model preparation was interrupted".
    ~PreparationOperation();

    const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
    std::expected<void, PreparationError> update(ModelPreparationSnapshot snapshot);
    std::expected<PreparationIoLease, PreparationError> blocking_lease();
    // Stores the final snapshot ("cancelled" when the flag was set) and
    // frees the state; refused while a lease is out, leaving the run active.
    std::expected<ModelPreparationSnapshot, PreparationError> finish(ModelPreparationSnapshot snapshot);

private:
    std::shared_ptr<ModelPreparationState> state_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    bool finished_ = false;
};

class ModelPreparationState : public std::enable_shared_from_this<ModelPreparationState> {
public:
    static std::shared_ptr<ModelPreparationState> create();

    std::expected<PreparationOperation, PreparationError> begin(ModelPreparationSnapshot snapshot);
    std::expected<void, PreparationError> cancel();
    std::expected<std::optional<ModelPreparationSnapshot>, PreparationError> current();
    std::expected<std::optional<ModelPreparationSnapshot>, PreparationError> current_for_operation(
        LocalVideoOperation operation);
    // The stored snapshot, installing `initial` when nothing is stored yet.
    std::expected<ModelPreparationSnapshot, PreparationError> snapshot(ModelPreparationSnapshot initial);
    bool busy();

private:
    friend class PreparationOperation;
    friend class PreparationIoLease;
    class Guard;

    ModelPreparationState() = default;
    void release_unfinished(const std::shared_ptr<std::atomic<bool>>& flag);
    void release_lease();

    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    std::optional<ModelPreparationSnapshot> stored_;
    std::shared_ptr<std::atomic<bool>> active_;
    std::uint64_t leases_ = 0;
    bool release_pending_ = false;
};

}  // namespace tavik::local_models::preparation
