#pragma once
// The page's caption file commands over the format dispatch in
// caption/format_dispatch.hpp: `import_caption_file` reads a file of any of
// the four formats (chosen by argument, else extension, else content) and
// answers the caption file with its import warnings; `export_caption_file`
// renders a caption file in a format and replaces the destination
// atomically. Neither touches the project.

#include "caption/format_dispatch.hpp"
#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::caption {

// Registers `import_caption_file` and `export_caption_file`; file work runs
// on the blocking pool.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::caption
