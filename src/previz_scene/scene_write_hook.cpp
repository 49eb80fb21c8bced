#include "previz_scene/scene_write_hook.hpp"

#include <mutex>
#include <utility>

namespace tavik::previz_scene {

namespace {

std::mutex hook_mutex;
std::function<void(std::string_view)> installed_hook;  // guarded by hook_mutex

}  // namespace

void set_scene_write_hook(std::function<void(std::string_view folder)> hook) {
    std::lock_guard lock(hook_mutex);
    installed_hook = std::move(hook);
}

bool set_scene_write_hook_once(std::function<void(std::string_view folder)> hook) {
    std::lock_guard lock(hook_mutex);
    if (installed_hook) return false;
    installed_hook = std::move(hook);
    return true;
}

void after_scene_write(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos || path.substr(slash + 1) != "scene.json") return;
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = installed_hook;
    }
    // Called outside the lock: the hook may emit events or log.
    if (hook) hook(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

}  // namespace tavik::previz_scene
