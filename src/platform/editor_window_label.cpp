#include "platform/editor_window_label.hpp"

namespace tavik::commands::project_windows {

bool is_editor_window(std::string_view label) {
    constexpr std::string_view kMain = "main";
    constexpr std::string_view kEditorPrefix = "editor-";
    return label == kMain || (label.size() > kEditorPrefix.size() - 1 && label.starts_with(kEditorPrefix));
}

}  // namespace tavik::commands::project_windows
