#pragma once
// The shell's view host of the native preview monitors (preview_view.cpp),
// over whatever finds a window by label and posts work to the main thread.

#include <functional>
#include <memory>
#include <string_view>

#include "preview/native_view.hpp"

namespace tavik::platform::gtk {

struct ShellWindow;

using FindWindow = std::function<ShellWindow*(std::string_view label)>;
using PostToMain = std::function<void(std::function<void()>)>;

std::shared_ptr<preview::NativeViewHost> make_preview_host(FindWindow find, PostToMain post);

}  // namespace tavik::platform::gtk
