// Streaming text into a ByteSink: the pieces together are exactly the string
// writer's text, however the text falls across the writer's block boundary.

#include "utils/json/byte_sink.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/utils/json/records_fixture.hpp"
#include "utils/json/hashing.hpp"

namespace tavik::json {
namespace {

using namespace tj;

struct Collect final : ByteSink {
    std::string text;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    void write(std::string_view bytes) override {
        text.append(bytes);
        ++pieces;
        largest = std::max(largest, bytes.size());
    }
};

// Escaped strings and long names straddle the block edge at every offset
// for some size below.
Settings settings_of(std::size_t n) {
    Settings s;
    for (std::size_t i = 0; i < n; ++i) {
        s.levels["level \"" + std::to_string(i) + "\"\n" + std::string(i % 97, 'x')] =
            static_cast<double>(i) / 7.0;
        s.weights.push_back(i % 3 == 0 ? std::nullopt : std::optional<float>(0.1f * static_cast<float>(i)));
    }
    return s;
}

TEST(ByteSink, ReceivesExactlyTheWrittenText) {
    for (std::size_t n : {0uz, 1uz, 40uz, 170uz, 2000uz}) {
        SCOPED_TRACE(n);
        const Settings s = settings_of(n);
        for (bool pretty : {false, true}) {
            Collect sink;
            ASSERT_TRUE(write_text(sink, s, pretty));
            EXPECT_EQ(sink.text, pretty ? *to_pretty_text(s) : *to_text(s));
            EXPECT_LE(sink.largest, 8192u) << "the text is handed on in bounded pieces";
        }
    }
}

TEST(ByteSink, HashTextEqualsHashOfTheCompactText) {
    const Settings s = settings_of(500);
    utils::Blake3 streamed;
    ASSERT_TRUE(hash_text(streamed, s));
    EXPECT_EQ(streamed.finish(), utils::blake3(*to_text(s)));
}

TEST(ByteSink, FailureLeavesAPrefixAndTheError) {
    Settings s = settings_of(300);
    s.weights.push_back(std::numeric_limits<float>::infinity());
    Collect sink;
    auto r = write_text(sink, s);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("non-finite"), std::string::npos) << r.error().message();
    const std::string full = *to_text(settings_of(300));
    // Everything before the refused number, and nothing after it.
    EXPECT_TRUE(sink.text == full.substr(0, full.size() - 2)) << sink.text.size();
}

}  // namespace
}  // namespace tavik::json
