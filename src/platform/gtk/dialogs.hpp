#pragma once
// The GTK dialog service. Dialogs are modal and run their own loop on the
// main thread; a caller on another thread posts the dialog there and waits.

#include <functional>
#include <memory>

#include "platform/dialogs.hpp"

namespace tavik::platform::gtk {

// `post` runs work on the main thread (the shell's run_on_main);
// `loop_ended` tells a waiting caller that nothing will run there any more,
// and the dialog then counts as cancelled. Made on the main thread.
std::shared_ptr<DialogService> make_dialog_service(std::function<void(std::function<void()>)> post,
                                                   std::function<bool()> loop_ended);

}  // namespace tavik::platform::gtk
