#include "html_engine/host_hooks.hpp"

#include <chrono>

#include "html_engine/caption_pages.hpp"

namespace tavik::html_engine_host {

// Until the composition hosts exist only their caption pages do: the frame
// hooks stay empty (renders answer that the engine is not running).
HostHooks start_hosts(platform::AppHandle&) {
    HostHooks hooks;
    auto pages = std::make_shared<html_engine::captions::CaptionPages>(std::chrono::seconds(2));
    hooks.caption_renderer = std::make_shared<html_engine::captions::EngineCaptionPage>(std::move(pages));
    return hooks;
}

}  // namespace tavik::html_engine_host
