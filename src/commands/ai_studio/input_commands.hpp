#pragma once
// The AI studio's input commands: the crop sketch rendered into the
// project's AI studio results, the image editor's inpainting mask as Base64
// PNG, and a reference picture or video fitted to a generation's limits in
// a private temporary folder.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::runtime {
class AsyncSemaphore;
}

namespace tavik::commands::ai_studio {

// One permit for the whole process: a mask of the largest size needs 160 MiB
// of buffers, so masks are rasterised one at a time.
runtime::AsyncSemaphore& MASK_ENCODER_SEMAPHORE();

Result<void> register_input_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::ai_studio
