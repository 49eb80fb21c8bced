#pragma once
// What the local model library is doing right now, in memory only: at most
// one operation per model (with its cancel flag and outcome), the models
// being removed or activated, generations using each model, the file
// cleanup, and the last maintenance error. After a restart every model is
// idle and no error is shown. The one lock is held only for map and flag
// updates; the actions of `remove` and `uninstall` run outside it, guarded
// by the model's removal mark.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::local_models {

struct LibraryOperation {
    std::string model_id;
    std::string phase;  // "preparing", "updating" or "error"
    std::optional<double> progress;
    std::optional<std::string> message;
    bool cancellable = false;
    friend bool operator==(const LibraryOperation&, const LibraryOperation&) = default;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using StateResult = std::expected<void, std::string>;

class LibraryState {
public:
    std::expected<CancelFlag, std::string> begin(std::string_view model_id, bool update);
    StateResult cancel(std::string_view model_id);
    // A failure message, or none for success.
    void finish(std::string_view model_id, const std::optional<std::string>& failure);
    std::expected<std::vector<LibraryOperation>, std::string> snapshot();
    // Whether the caller is to run a cleanup now.
    std::expected<bool, std::string> begin_cleanup(bool force);
    void finish_cleanup(std::optional<std::string> error);
    std::expected<std::optional<std::string>, std::string> maintenance_error();
    void set_maintenance_error(std::optional<std::string> error);
    // Run `action` with the model marked as being removed (activation) or
    // uninstalled; refused while the model is in use or busy.
    StateResult remove(std::string_view model_id, const std::function<StateResult()>& action);
    StateResult uninstall(std::string_view model_id, const std::function<StateResult()>& action);

private:
    struct Entry {
        LibraryOperation operation;
        CancelFlag cancel;
    };
    class Held;
    StateResult guarded_action(std::string_view model_id, const std::function<StateResult()>& action, bool uninstall);

    std::mutex mutex_;
    // An update that threw while holding the lock leaves the fields in an
    // unknown state: every later use refuses.
    bool unusable_ = false;
    std::optional<std::string> maintenance_error_;
    std::map<std::string, Entry, std::less<>> operations_;
    std::map<std::string, std::uint64_t, std::less<>> model_uses_;
    std::set<std::string, std::less<>> removals_;
    bool cleanup_started_ = false;
    bool cleanup_running_ = false;
};

// An operation that ends with one of these exact messages after its cancel
// flag was raised counts as cancelled, not failed.
bool is_cancellation_message(std::string_view message);

}  // namespace tavik::local_models

template <>
struct tavik::json::Codec<tavik::local_models::LibraryOperation>
    : tavik::json::Record<tavik::local_models::LibraryOperation, "LibraryOperation", tavik::json::strict> {
    using R = tavik::local_models::LibraryOperation;
    static constexpr auto fields = std::tuple{
        field<"model_id">(&R::model_id), field<"phase">(&R::phase),           field<"progress">(&R::progress),
        field<"message">(&R::message),   field<"cancellable">(&R::cancellable),
    };
};

TAVIK_JSON_EXTERN(tavik::local_models::LibraryOperation);
