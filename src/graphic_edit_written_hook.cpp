#include "graphic_edit_written_hook.hpp"

#include <mutex>
#include <utility>

namespace tavik::graphic_edit {

namespace {

std::mutex hook_mutex;
std::function<void(std::string_view)> installed_hook;  // guarded by hook_mutex

}  // namespace

void set_written_hook(std::function<void(std::string_view path)> hook) {
    std::lock_guard lock(hook_mutex);
    installed_hook = std::move(hook);
}

void after_graphic_rewrite(std::string_view path) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = installed_hook;
    }
    if (hook) hook(path);
}

}  // namespace tavik::graphic_edit
