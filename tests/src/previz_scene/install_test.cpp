// The scene-written event: installed once, emitted for a folder's
// "scene.json" and for nothing else.

#include "previz_scene/install.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "previz_scene/scene_write_hook.hpp"
#include "support/fake_shell.hpp"

namespace tavik::previz_scene {
namespace {

TEST(SceneWrittenEvent, EmittedOnceForSceneFilesOnly) {
    set_scene_write_hook(nullptr);
    auto& shell = test::FakeShell::make();
    auto& later = test::FakeShell::make();
    install(shell);
    install(later);  // the first installer wins

    after_scene_write("/p/Previz/Kitchen/scene.json");
    after_scene_write("/p/Previz/Kitchen/Scene.json");
    after_scene_write("/p/Previz/Kitchen/scene.json.bak");
    after_scene_write("scene.json");  // no folder
    after_scene_write("/p/Previz/bad \xff/scene.json");  // not UTF-8: warned, not emitted

    const auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "*");
    EXPECT_EQ(events[0].event, "previz-scene:written");
    EXPECT_EQ(events[0].payload, nlohmann::json("/p/Previz/Kitchen"));
    EXPECT_TRUE(later.events().empty());
    set_scene_write_hook(nullptr);
}

}  // namespace
}  // namespace tavik::previz_scene
