#pragma once
// Worker threads carry their names into the system's thread list, cut to the
// 15 bytes Linux keeps; logs and diagnostics keep the full names.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tavik::mlt_engine::session {

// The name as the kernel keeps it: at most 15 bytes, never a split UTF-8
// character.
std::string kernel_thread_name(std::string_view name);

// Names the calling thread with its kernel name.
void set_current_thread_name(std::string_view name);

// Starts `body` on a new thread with the default stack size; the error is the
// system's text when the thread cannot be created.
std::expected<std::thread, std::string> spawn_named_thread(std::string_view name, std::function<void()> body);

}  // namespace tavik::mlt_engine::session
