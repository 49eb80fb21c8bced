#include "platform/editor_window_label.hpp"

#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace tavik::commands::project_windows {
namespace {

TEST(EditorWindowLabels, MainOrLongerThanSixCharactersStartingEditorDash) {
    const std::pair<std::string_view, bool> cases[] = {
        {"main", true},  {"editor-", true},  {"editor-12", true}, {"editor", false},
        {"main2", false}, {"project-manager", false}, {"Editor-1", false}, {"", false},
    };
    for (const auto& [label, editor] : cases) EXPECT_EQ(is_editor_window(label), editor) << label;
}

}  // namespace
}  // namespace tavik::commands::project_windows
