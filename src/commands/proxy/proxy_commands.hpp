#pragma once
// Proxies the user asks for from the page: one media item (create_proxy) or
// every item of the project without a usable one (create_all_proxies), each
// run as the window's one proxy batch. Also binds the status and job
// commands, so one registration serves all seven.

#include <filesystem>
#include <memory>

#include "proxy/result.hpp"
#include "proxy/transcode.hpp"
#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::proxy {

// One item of a batch: reuses a valid proxy (and tile), else renders what is
// missing, records the result on the project and reports completion. Never
// fails as a whole: the failure is the result's text.
runtime::Task<ProxyResult> transcode_single_proxy(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                                  TranscodeServices services, std::filesystem::path cache_dir,
                                                  types::MediaItem item, ProxyJobHandle job, std::uint64_t index,
                                                  std::uint64_t total, types::ProxyProfile profile);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::proxy
