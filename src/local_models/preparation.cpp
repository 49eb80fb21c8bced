#include "local_models/preparation.hpp"

#include <algorithm>
#include <exception>

#include "utils/json/json.hpp"

using tavik::local_models::preparation::DeviceCheck;
using tavik::local_models::preparation::ModelPreparationSnapshot;
using tavik::local_models::preparation::PreparationPhase;
using tavik::local_models::preparation::PreparedComponent;

template <>
struct tavik::json::Codec<PreparationPhase> : tavik::json::Enum<PreparationPhase, "PreparationPhase"> {
    using P = PreparationPhase;
    static constexpr auto variants = names<P>({
        {P::MissingFiles, "missing-files"},
        {P::Inspecting, "inspecting"},
        {P::PreparingRuntime, "preparing-runtime"},
        {P::CheckingDevice, "checking-device"},
        {P::Downloading, "downloading"},
        {P::Verifying, "verifying"},
        {P::FilesReady, "files-ready"},
        {P::Cancelled, "cancelled"},
        {P::Failed, "failed"},
    });
};

template <>
struct tavik::json::Codec<DeviceCheck> : tavik::json::Enum<DeviceCheck, "DeviceCheck"> {
    using D = DeviceCheck;
    static constexpr auto variants = names<D>({
        {D::Unchecked, "unchecked"},
        {D::Checking, "checking"},
        {D::CudaAvailable, "cuda-available"},
        {D::Failed, "failed"},
        {D::Unsupported, "unsupported"},
    });
};

template <>
struct tavik::json::Codec<PreparedComponent> : tavik::json::Record<PreparedComponent, "PreparedComponent"> {
    using C = PreparedComponent;
    static constexpr auto fields = std::tuple{
        field<"role">(&C::role),           field<"artifactId">(&C::artifact_id), field<"fileName">(&C::file_name),
        field<"path">(&C::path),           field<"sizeBytes">(&C::size_bytes),   field<"sourceUrl">(&C::source_url),
    };
};

template <>
struct tavik::json::Codec<ModelPreparationSnapshot>
    : tavik::json::Record<ModelPreparationSnapshot, "ModelPreparationSnapshot"> {
    using S = ModelPreparationSnapshot;
    static constexpr auto fields = std::tuple{
        field<"operation">(&S::operation),
        field<"modelId">(&S::model_id),
        field<"modelLabel">(&S::model_label),
        field<"phase">(&S::phase),
        field<"deviceCheck">(&S::device_check),
        field<"components">(&S::components),
        field<"roots">(&S::roots),
        field<"unavailableRoots">(&S::unavailable_roots),
        field<"managedDirectory">(&S::managed_directory),
        field<"licenseUrl">(&S::license_url),
        field<"missingBytes">(&S::missing_bytes),
        field<"requiredDownloadBytes">(&S::required_download_bytes),
        field<"availableBytes">(&S::available_bytes),
        field<"receivedBytes">(&S::received_bytes),
        field<"transferBytes">(&S::transfer_bytes),
        field<"activeArtifactId">(&S::active_artifact_id),
        field<"error">(&S::error),
    };
};

namespace tavik::local_models::preparation {
namespace {

struct RoleArtifacts {
    ModelRole role;
    std::string_view preferred;
    std::string_view alternative;  // empty: none
};

constexpr RoleArtifacts kRoleArtifacts[] = {
    {ModelRole::Diffusion, "h3-diffusion-int8", "h3-diffusion-fp8"},
    {ModelRole::TextEncoder, "h3-text-int8", "h3-text-nvfp4"},
    {ModelRole::VideoVae, "h3-video-vae", ""},
    {ModelRole::AudioVae, "h3-audio-vae", ""},
    {ModelRole::ModelPatch, "h3-control-patch-int8", ""},
};

const ModelArtifact* artifact(std::string_view id) {
    for (const ModelArtifact& a : catalog::builtin_artifacts()) {
        if (a.id == id) return &a;
    }
    return nullptr;
}

// The verified file of an artifact: its id, exact size and digest all match.
const VerifiedModelAsset* verified_file(const std::vector<VerifiedModelAsset>& files, std::string_view id) {
    const ModelArtifact* a = artifact(id);
    if (!a) return nullptr;
    for (const auto& file : files) {
        if (file.artifact_id == id && file.size_bytes == a->size_bytes && file.sha256 == a->sha256) return &file;
    }
    return nullptr;
}

// Recomputed for a projection onto another operation while nothing runs.
void reset_for_idle_projection(ModelPreparationSnapshot& s) {
    s.phase = s.files_ready_phase();
    s.received_bytes = 0;
    s.transfer_bytes = 0;
    s.active_artifact_id.reset();
    s.error.reset();
    s.required_download_bytes = s.missing_bytes;
}

bool settled(PreparationPhase phase) {
    return phase == PreparationPhase::MissingFiles || phase == PreparationPhase::FilesReady ||
           phase == PreparationPhase::Cancelled || phase == PreparationPhase::Failed;
}

}  // namespace

std::vector<ModelRole> operation_roles(LocalVideoOperation operation) {
    switch (operation) {
        case LocalVideoOperation::Generate:
            return {ModelRole::Diffusion, ModelRole::TextEncoder, ModelRole::VideoVae, ModelRole::AudioVae};
        case LocalVideoOperation::Restyle:
            return {ModelRole::Diffusion, ModelRole::TextEncoder, ModelRole::VideoVae, ModelRole::AudioVae,
                    ModelRole::ModelPatch};
        case LocalVideoOperation::GenerateImage:
            return {ModelRole::Diffusion, ModelRole::TextEncoder, ModelRole::ImageVae};
    }
    return {};
}

ModelPreparationSnapshot ModelPreparationSnapshot::new_for_operation(std::vector<std::string> roots,
                                                                     std::string managed_directory,
                                                                     LocalVideoOperation operation) {
    ModelPreparationSnapshot s;
    s.operation = operation;
    s.roots = std::move(roots);
    s.managed_directory = std::move(managed_directory);
    s.license_url = std::string(catalog::kModelHost) + "/MiniMaxAI/MiniMax-H3/blob/main/LICENSE";
    s.rebuild_components({});
    s.required_download_bytes = s.missing_bytes;
    return s;
}

void ModelPreparationSnapshot::apply_verified(std::vector<VerifiedModelAsset> files) {
    verified = std::make_shared<const std::vector<VerifiedModelAsset>>(std::move(files));
    rebuild_components(*verified);
}

void ModelPreparationSnapshot::rebuild_components(const std::vector<VerifiedModelAsset>& files) {
    components.clear();
    for (ModelRole role : operation_roles(operation)) {
        const auto row = std::find_if(std::begin(kRoleArtifacts), std::end(kRoleArtifacts),
                                      [&](const RoleArtifacts& r) { return r.role == role; });
        if (row == std::end(kRoleArtifacts)) continue;  // image_vae: the built-in model has none
        std::string_view chosen = row->preferred;
        const VerifiedModelAsset* file = verified_file(files, row->preferred);
        if (!file && !row->alternative.empty()) {
            if (const VerifiedModelAsset* alt = verified_file(files, row->alternative)) {
                chosen = row->alternative;
                file = alt;
            }
        }
        const ModelArtifact* a = artifact(chosen);
        auto spec = catalog::h3_download_spec(chosen);
        if (!a || !spec) continue;
        components.push_back(PreparedComponent{
            role, std::string(chosen), std::string(a->file_name),
            file ? std::optional<std::string>(file->path.string()) : std::nullopt, a->size_bytes, spec->url});
    }
    missing_bytes = 0;
    for (const auto& c : components) {
        if (!c.path) missing_bytes += c.size_bytes;
    }
}

PreparationPhase ModelPreparationSnapshot::files_ready_phase() const {
    const bool ready = components.size() == operation_roles(operation).size() &&
                       std::all_of(components.begin(), components.end(), [](const auto& c) { return c.path.has_value(); });
    return ready ? PreparationPhase::FilesReady : PreparationPhase::MissingFiles;
}

ModelPreparationSnapshot ModelPreparationSnapshot::projected_for_operation(LocalVideoOperation other) const {
    ModelPreparationSnapshot copy = *this;
    if (other == operation) return copy;
    copy.operation = other;
    copy.rebuild_components(*verified);
    if (settled(copy.phase)) reset_for_idle_projection(copy);
    return copy;
}

std::expected<std::string, std::string> snapshot_text(const ModelPreparationSnapshot& snapshot) {
    auto text = json::to_text(snapshot);
    if (!text) return std::unexpected(text.error().to_string());
    return std::move(*text);
}

std::string_view message(PreparationError error) {
    return error == PreparationError::AlreadyRunning ? "Model preparation is already running"
                                                     : "Model preparation state is unavailable";
}

// ---- the state ---------------------------------------------------------------

// Holds the lock; a body that ends by an exception poisons the state, since
// the stored snapshot and flags may be half changed.
class ModelPreparationState::Guard {
public:
    explicit Guard(ModelPreparationState& state)
        : state_(state), lock_(state.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
        if (std::uncaught_exceptions() > exceptions_) state_.poisoned_ = true;
    }
    bool poisoned() const { return state_.poisoned_; }

private:
    ModelPreparationState& state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

std::shared_ptr<ModelPreparationState> ModelPreparationState::create() {
    return std::shared_ptr<ModelPreparationState>(new ModelPreparationState());
}

std::expected<PreparationOperation, PreparationError> ModelPreparationState::begin(ModelPreparationSnapshot snapshot) {
    Guard guard(*this);
    if (guard.poisoned()) return std::unexpected(PreparationError::Unavailable);
    if (active_) return std::unexpected(PreparationError::AlreadyRunning);
    snapshot.phase = PreparationPhase::Inspecting;
    snapshot.error.reset();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    stored_ = std::move(snapshot);
    active_ = flag;
    release_pending_ = false;
    return PreparationOperation(shared_from_this(), std::move(flag));
}

std::expected<void, PreparationError> ModelPreparationState::cancel() {
    Guard guard(*this);
    if (guard.poisoned()) return std::unexpected(PreparationError::Unavailable);
    if (active_) *active_ = true;
    return {};
}

std::expected<std::optional<ModelPreparationSnapshot>, PreparationError> ModelPreparationState::current() {
    Guard guard(*this);
    if (guard.poisoned()) return std::unexpected(PreparationError::Unavailable);
    return stored_;
}

std::expected<std::optional<ModelPreparationSnapshot>, PreparationError> ModelPreparationState::current_for_operation(
    LocalVideoOperation operation) {
    Guard guard(*this);
    if (guard.poisoned()) return std::unexpected(PreparationError::Unavailable);
    if (!stored_) return std::optional<ModelPreparationSnapshot>{};
    ModelPreparationSnapshot copy = *stored_;
    if (copy.operation != operation) {
        copy.operation = operation;
        copy.rebuild_components(*copy.verified);
        if (!active_) reset_for_idle_projection(copy);
    }
    return std::optional<ModelPreparationSnapshot>(std::move(copy));
}

std::expected<ModelPreparationSnapshot, PreparationError> ModelPreparationState::snapshot(
    ModelPreparationSnapshot initial) {
    Guard guard(*this);
    if (guard.poisoned()) return std::unexpected(PreparationError::Unavailable);
    if (!stored_) stored_ = std::move(initial);
    return *stored_;
}

bool ModelPreparationState::busy() {
    std::lock_guard lock(mutex_);
    return active_ != nullptr;
}

void ModelPreparationState::release_unfinished(const std::shared_ptr<std::atomic<bool>>& flag) {
    Guard guard(*this);
    if (guard.poisoned() || active_ != flag) return;
    if (stored_) {
        stored_->phase = *flag ? PreparationPhase::Cancelled : PreparationPhase::Failed;
        stored_->error = "Model preparation was interrupted";
    }
    *flag = true;  // workers still running stop at their next poll
    release_pending_ = true;
    if (leases_ == 0) active_.reset();
}

void ModelPreparationState::release_lease() {
    // Taken even when poisoned: a worker's end must always free the state.
    std::lock_guard lock(mutex_);
    if (leases_ > 0) --leases_;
    if (leases_ == 0 && release_pending_) {
        active_.reset();
        release_pending_ = false;
    }
}

PreparationIoLease::~PreparationIoLease() {
    if (state_) state_->release_lease();
}

PreparationOperation::~PreparationOperation() {
    if (state_ && !finished_) state_->release_unfinished(cancel_);
}

std::expected<void, PreparationError> PreparationOperation::update(ModelPreparationSnapshot snapshot) {
    ModelPreparationState::Guard guard(*state_);
    if (guard.poisoned()) return std::unexpected(PreparationError::Unavailable);
    state_->stored_ = std::move(snapshot);
    return {};
}

std::expected<PreparationIoLease, PreparationError> PreparationOperation::blocking_lease() {
    ModelPreparationState::Guard guard(*state_);
    if (guard.poisoned()) return std::unexpected(PreparationError::Unavailable);
    ++state_->leases_;
    return PreparationIoLease(state_);
}

std::expected<ModelPreparationSnapshot, PreparationError> PreparationOperation::finish(
    ModelPreparationSnapshot snapshot) {
    ModelPreparationState::Guard guard(*state_);
    if (guard.poisoned()) return std::unexpected(PreparationError::Unavailable);
    if (state_->leases_ > 0) return std::unexpected(PreparationError::AlreadyRunning);
    if (*cancel_) snapshot.phase = PreparationPhase::Cancelled;
    state_->stored_ = snapshot;
    if (state_->active_ == cancel_) state_->active_.reset();
    finished_ = true;
    return snapshot;
}

}  // namespace tavik::local_models::preparation
