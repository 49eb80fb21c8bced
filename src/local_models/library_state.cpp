#include "local_models/library_state.hpp"

#include <algorithm>
#include <array>
#include <exception>

TAVIK_JSON_INSTANTIATE(tavik::local_models::LibraryOperation);

namespace tavik::local_models {
namespace {

constexpr std::string_view kUnavailable = "Library state unavailable";
constexpr std::string_view kInProgress = "This model already has an operation in progress";

constexpr std::array<std::string_view, 9> kCancellationMessages{
    "download cancelled",           "Runtime launch cancelled",        "Model inspection cancelled",
    "Local generation cancelled",   "Model preparation cancelled",     "Model verification cancelled",
    "runtime validation cancelled", "Local runtime installation cancelled",
    "Local runtime download: download cancelled"};

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace

bool is_cancellation_message(std::string_view message) {
    return std::find(kCancellationMessages.begin(), kCancellationMessages.end(), message) != kCancellationMessages.end();
}

// The lock for one update; an exception escaping while it is held makes
// the state unusable, as a poisoned lock would.
class LibraryState::Held {
public:
    explicit Held(LibraryState& s) : state_(s), lock_(s.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Held() {
        if (std::uncaught_exceptions() > exceptions_) state_.unusable_ = true;
    }
    bool usable() const { return !state_.unusable_; }

private:
    LibraryState& state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

std::expected<CancelFlag, std::string> LibraryState::begin(std::string_view model_id, bool update) {
    Held held(*this);
    if (!held.usable()) return refuse(kUnavailable);
    if (removals_.contains(model_id)) return refuse(kInProgress);
    if (auto it = operations_.find(model_id); it != operations_.end() && it->second.operation.phase != "error") {
        return refuse(kInProgress);
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    operations_.insert_or_assign(
        std::string(model_id),
        Entry{LibraryOperation{std::string(model_id), update ? "updating" : "preparing", std::nullopt, std::nullopt, true},
              flag});
    return flag;
}

StateResult LibraryState::cancel(std::string_view model_id) {
    Held held(*this);
    if (!held.usable()) return refuse(kUnavailable);
    const auto it = operations_.find(model_id);
    if (it == operations_.end() || !it->second.operation.cancellable) return refuse("No model operation is running");
    it->second.cancel->store(true, std::memory_order_release);
    return {};
}

void LibraryState::finish(std::string_view model_id, const std::optional<std::string>& failure) {
    Held held(*this);
    if (!held.usable()) return;
    const auto it = operations_.find(model_id);
    if (it == operations_.end()) return;
    if (!failure ||
        (it->second.cancel->load(std::memory_order_acquire) && is_cancellation_message(*failure))) {
        operations_.erase(it);
        return;
    }
    LibraryOperation& op = it->second.operation;
    op.phase = "error";
    op.message = *failure;
    op.cancellable = false;
}

std::expected<std::vector<LibraryOperation>, std::string> LibraryState::snapshot() {
    Held held(*this);
    if (!held.usable()) return refuse(kUnavailable);
    std::vector<LibraryOperation> out;
    out.reserve(operations_.size());
    for (const auto& [id, entry] : operations_) out.push_back(entry.operation);
    return out;
}

std::expected<bool, std::string> LibraryState::begin_cleanup(bool force) {
    Held held(*this);
    if (!held.usable()) return refuse(kUnavailable);
    if (cleanup_running_ || (!force && cleanup_started_)) return false;
    cleanup_started_ = true;
    cleanup_running_ = true;
    maintenance_error_.reset();
    return true;
}

void LibraryState::finish_cleanup(std::optional<std::string> error) {
    Held held(*this);
    if (!held.usable()) return;
    cleanup_running_ = false;
    maintenance_error_ = std::move(error);
}

std::expected<std::optional<std::string>, std::string> LibraryState::maintenance_error() {
    Held held(*this);
    if (!held.usable()) return refuse(kUnavailable);
    return maintenance_error_;
}

void LibraryState::set_maintenance_error(std::optional<std::string> error) {
    Held held(*this);
    if (!held.usable()) return;
    maintenance_error_ = std::move(error);
}

StateResult LibraryState::guarded_action(std::string_view model_id, const std::function<StateResult()>& action,
                                         bool uninstall) {
    {
        Held held(*this);
        if (!held.usable()) return refuse(kUnavailable);
        const auto uses = model_uses_.find(model_id);
        const auto op = operations_.find(model_id);
        const bool busy = (uses != model_uses_.end() && uses->second > 0) || removals_.contains(model_id) ||
                          (op != operations_.end() && op->second.operation.phase != "error");
        if (busy) return refuse("Wait for this model's generation or installation to finish");
        removals_.insert(std::string(model_id));
    }
    // The mark is taken back however the action ends.
    struct Mark {
        LibraryState& state;
        std::string id;
        ~Mark() {
            std::lock_guard<std::mutex> lock(state.mutex_);
            state.removals_.erase(id);
        }
    } mark{*this, std::string(model_id)};
    StateResult result = action();
    if (uninstall) {
        Held held(*this);
        if (held.usable()) {
            maintenance_error_ = result ? std::nullopt : std::optional<std::string>(result.error());
        }
    }
    return result;
}

StateResult LibraryState::remove(std::string_view model_id, const std::function<StateResult()>& action) {
    return guarded_action(model_id, action, false);
}

StateResult LibraryState::uninstall(std::string_view model_id, const std::function<StateResult()>& action) {
    return guarded_action(model_id, action, true);
}

}  // namespace tavik::local_models
