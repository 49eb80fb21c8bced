#include "base/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/log.hpp"

namespace tavik {
namespace {

using nlohmann::json;
using namespace error_kind;

struct ErrorCase {
    TavikError error;
    std::string message;
    json wire;
};

TEST(TavikError, MessagesAndJsonForms) {
    const std::vector<ErrorCase> cases = {
        {ExportCancelled{}, "Export cancelled", {{"code", "ExportCancelled"}, {"details", nullptr}}},
        {RenderAborted{}, "MLT frame render was temporarily preempted",
         {{"code", "RenderAborted"}, {"details", nullptr}}},
        {MediaNotFound{"m1", "/a.mov"}, "Media not found: /a.mov",
         {{"code", "MediaNotFound"}, {"details", {{"media_id", "m1"}, {"path", "/a.mov"}}}}},
        {ProjectLocationConflict{"moved", "p1", "/old", "/new"}, "Project location conflict (moved) for p1",
         {{"code", "ProjectLocationConflict"},
          {"details",
           {{"kind", "moved"}, {"project_id", "p1"}, {"existing_path", "/old"}, {"requested_path", "/new"}}}}},
        {ProjectCopySourceUnavailable{"gone"}, "Project copy source unavailable: gone",
         {{"code", "ProjectCopySourceUnavailable"}, {"details", {{"reason", "gone"}}}}},
        {EditRejected{"locked"}, "Edit rejected: locked", {{"code", "EditRejected"}, {"details", "locked"}}},
        {Io{"boom"}, "IO error: boom", {{"code", "Io"}, {"details", "boom"}}},
        {UnsupportedCodec{"prores", "/x"}, "Unsupported codec: prores in /x",
         {{"code", "UnsupportedCodec"}, {"details", {{"codec", "prores"}, {"path", "/x"}}}}},
        {CaptionImport{"srt", "bad"}, "Caption import failed (srt): bad",
         {{"code", "CaptionImport"}, {"details", {{"kind", "srt"}, {"message", "bad"}}}}},
        {NotATavikProject{"/p"}, "Folder is not a Tavik project: /p",
         {{"code", "NotATavikProject"}, {"details", "/p"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.to_string(), c.message);
        EXPECT_EQ(c.error.to_json(), c.wire);
        EXPECT_EQ(c.error.code(), c.wire["code"].get<std::string>());
    }
}

TEST(TavikError, MediaProbeDetailsJoinStderrAndLogOncePerSerialisation) {
    log::Capture capture;
    TavikError quiet = MediaProbe{"no streams", ""};
    EXPECT_EQ(quiet.to_json()["details"], "no streams");
    EXPECT_TRUE(capture.with_message("media probe failed").empty());

    TavikError loud = MediaProbe{"no streams", "moov atom not found"};
    EXPECT_EQ(loud.to_string(), "Media probe failed: no streams");
    EXPECT_EQ(loud.to_json()["details"], "no streams\nmoov atom not found");
    EXPECT_EQ(loud.to_json()["details"], "no streams\nmoov atom not found");
    auto warnings = capture.with_message("media probe failed");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].level, log::Level::warn);
    EXPECT_EQ(warnings[0].field("detail"), "no streams\nmoov atom not found");
}

TEST(TavikError, IoErrorsMapNoSpaceToDiskFull) {
    auto full = TavikError::from_io(std::error_code(ENOSPC, std::generic_category()), "write x");
    ASSERT_NE(full.as<DiskFull>(), nullptr);
    EXPECT_EQ(full.to_string(), "Disk full: write x");
    for (int code : {ENOENT, EACCES}) {
        auto other = TavikError::from_io(std::error_code(code, std::generic_category()));
        ASSERT_NE(other.as<Io>(), nullptr);
        EXPECT_TRUE(other.to_string().starts_with("IO error: "));
    }
}

}  // namespace
}  // namespace tavik
