#include "relocation.hpp"

#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

template <>
struct tavik::json::Codec<tavik::relocation::RelocationStatus>
    : tavik::json::Record<tavik::relocation::RelocationStatus, "RelocationStatus"> {
    using S = tavik::relocation::RelocationStatus;
    static constexpr auto fields = std::tuple{
        field<"shouldRelocate">(&S::should_relocate),
        field<"reason">(&S::reason),
        field<"bundlePath">(&S::bundle_path),
    };
};

template <>
struct tavik::json::Codec<tavik::relocation::RelocationOutcome>
    : tavik::json::Enum<tavik::relocation::RelocationOutcome, "RelocationOutcome"> {
    static constexpr auto variants = names<tavik::relocation::RelocationOutcome>(
        {{tavik::relocation::RelocationOutcome::relaunching, "relaunching"},
         {tavik::relocation::RelocationOutcome::launched_existing, "launchedExisting"}});
};

namespace tavik::relocation {

void check_and_maybe_relocate(platform::AppHandle&) {}

void log_startup_status() {
    if (const auto status = relocation_status(); status.should_relocate) {
        log::warn("tavik_app_lib::relocation",
                  "app is running from a temporary/read-only location; auto-update is disabled until "
                  "moved to /Applications",
                  {{"reason", status.reason.value_or("")}, {"bundle", status.bundle_path.value_or("")}});
    }
}

RelocationStatus relocation_status() { return {}; }

std::expected<RelocationOutcome, std::string> relocate_to_applications() { return std::unexpected(NO_BUNDLE); }

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "app_relocation_status", &relocation_status); !bound) {
        return bound;
    }
    return ipc::bind_command(
        dispatcher, "relocate_to_applications",
        [](platform::AppHandle*) { return relocate_to_applications(); }, ipc::arg::app("app"));
}

}  // namespace tavik::relocation
