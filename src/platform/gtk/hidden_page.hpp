#pragma once
// The GTK hidden pages: a WebKitWebView in a window that is never shown,
// each in an ephemeral web context of its own.

#include <functional>
#include <memory>

#include "platform/hidden_page.hpp"

namespace tavik::platform::gtk {

// `post` runs work on the main thread (the shell's run_on_main). Work the
// loop never runs is dropped with its callbacks, so a waiting caller learns
// that nothing will come.
std::shared_ptr<HiddenPages> make_hidden_pages(std::function<void(std::function<void()>)> post);

}  // namespace tavik::platform::gtk
