#pragma once
// The one process-wide callback that learns of every rewrite of an HTML
// graphic file, including the rewrites made by undo and redo, so that the
// pages showing the file refresh. The HTML engine host installs it when it
// starts and removes it at shutdown; without it a rewrite is not reported.
// When the change can be applied to a running page in place, the hook also
// receives the live edit with the file's stamps before and after.

#include <functional>
#include <optional>
#include <string_view>

#include "graphic_document_live.hpp"
#include "html_composition/engine.hpp"

namespace tavik::graphic_edit {

struct LiveRewrite {
    graphic_document::live::LiveEdit edit;
    html_composition::DocumentStamp before;  // the file as it was read
    html_composition::DocumentStamp after;   // the file as written
};

using WrittenHook = std::function<void(std::string_view path, const std::optional<LiveRewrite>& live)>;

// Replaces the hook; an empty function removes it.
void set_written_hook(WrittenHook hook);

// Calls the hook, if any, for a rewritten file whose extension is "html" in
// any letter case. The hook runs without the slot's lock held, so it may
// replace itself.
void after_graphic_rewrite(std::string_view path, const std::optional<LiveRewrite>& live = std::nullopt);

// The live edit for a running page when the file at `path` changed since
// `before` and the change between the texts can be patched in place.
std::optional<LiveRewrite> live_rewrite(std::string_view path, const html_composition::DocumentStamp& before,
                                        std::string_view old_text, std::string_view new_text);

}  // namespace tavik::graphic_edit
