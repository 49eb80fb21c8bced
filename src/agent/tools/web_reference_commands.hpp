#pragma once
// The page's three web reference commands: a pasted address previewed as
// one picture or as a board's pins, and a previewed picture imported into
// the media bin. Each acts on the project open in the calling window.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/tools/web_reference.hpp"
#include "base/error.hpp"
#include "ipc/answer.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::agent_tools::web_reference {

// The preview folder of the session's project, or EditRejected "No active
// project".
runtime::Task<Result<std::filesystem::path>> preview_dir(std::shared_ptr<state::ProjectSession> session);

// The saved picture's path, or null when no picture was found.
runtime::Task<Result<std::optional<std::string>>> web_reference_preview(std::shared_ptr<state::ProjectSession> session,
                                                                        std::string url,
                                                                        std::optional<std::string> title);
// [{"path", "url", "title"}…], empty when nothing was found.
runtime::Task<Result<ipc::JsonText>> web_reference_previews(std::shared_ptr<state::ProjectSession> session,
                                                            std::string url, std::string title);
// The new media item's id.
runtime::Task<Result<std::string>> web_reference_import(platform::AppHandle* app,
                                                        std::shared_ptr<state::ProjectSession> session,
                                                        std::string path, std::string title);

Result<void> register_web_reference_commands(ipc::CommandDispatcher& dispatcher);

namespace testing {
// While it lives, the commands reach the web with the services as `adjust`
// leaves them (a test maps the real host names to its loopback stand-ins)
// and, when `import` is set, import through it. The earlier adjustment
// comes back when it ends.
struct Adjustment {
    std::function<void(Services&)> adjust;
    std::function<runtime::Task<Result<std::string>>(std::vector<std::string>, std::string, std::string)> import;
};
class ScopedWebReferenceServices {
public:
    explicit ScopedWebReferenceServices(Adjustment adjustment);
    ~ScopedWebReferenceServices();
    ScopedWebReferenceServices(const ScopedWebReferenceServices&) = delete;
    ScopedWebReferenceServices& operator=(const ScopedWebReferenceServices&) = delete;

private:
    Adjustment previous_;
};
}  // namespace testing

}  // namespace tavik::commands::agent_tools::web_reference
