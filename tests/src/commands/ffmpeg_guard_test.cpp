// The media services check over the services a repository offers. A runtime
// cannot start without `avformat` (it is one of the editor's required
// services), so the missing cases are read from inventories; the command on
// the real runtime is in ffmpeg_guard_real_runtime_test.cpp.

#include "commands/ffmpeg_guard.hpp"

#include <gtest/gtest.h>

#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::ffmpeg_guard {
namespace {

TEST(FfmpegStatus, NamesTheMissingAvformatServicesProducerFirst) {
    struct Case {
        bool producer;
        bool consumer;
        const char* json;
    };
    const Case cases[] = {
        {true, true, R"({"available":true,"version":"MLT 7.12.0","error":null})"},
        {true, false,
         R"({"available":false,"version":"MLT 7.12.0","error":"missing MLT media services: consumer:avformat"})"},
        {false, true,
         R"({"available":false,"version":"MLT 7.12.0","error":"missing MLT media services: producer:avformat"})"},
        {false, false,
         R"({"available":false,"version":"MLT 7.12.0","error":"missing MLT media services: producer:avformat, consumer:avformat"})"},
    };
    for (const Case& c : cases) {
        mlt::RepositoryInventory inventory;
        // Near names and other kinds do not count: the lookup is exact.
        inventory.producers = {"avformat-novalidate", "color"};
        inventory.consumers = {"Avformat", "xml"};
        inventory.filters = {"avformat"};
        if (c.producer) inventory.producers.insert("avformat");
        if (c.consumer) inventory.consumers.insert("avformat");
        const auto text = json::to_text(ffmpeg_status("7.12.0", inventory));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.json);
    }
}

}  // namespace
}  // namespace tavik::commands::ffmpeg_guard
