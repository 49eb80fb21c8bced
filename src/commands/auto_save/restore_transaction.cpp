#include "commands/auto_save/restore_transaction.hpp"

#include "commands/project/dirs.hpp"
#include "utils/log.hpp"

namespace tavik::commands::auto_save {

namespace {
constexpr std::string_view kLogTarget = "tavik_app_lib::commands::auto_save::restore_transaction";
}

Result<void> recover_interrupted_restore_locked(const std::filesystem::path& root,
                                                const project::WorkspaceLifecycleLock& /*lock*/) {
    auto leftovers = project::restore_artifacts_exist(root);
    if (leftovers && *leftovers) {
        log::warn(kLogTarget, "interrupted restore left folders behind; keeping them untouched",
                  {{"root", root.string()}});
    }
    return {};
}

}  // namespace tavik::commands::auto_save
