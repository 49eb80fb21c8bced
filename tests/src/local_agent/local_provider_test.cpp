#include "local_agent/local_provider.hpp"

#include <gtest/gtest.h>

namespace tavik::local_agent {
namespace {

TEST(LocalProviderTest, ProvidersReadAndWriteByName) {
    for (const auto& [provider, text] : {std::pair{LocalProvider::Claude, "\"claude\""},
                                         std::pair{LocalProvider::Codex, "\"codex\""},
                                         std::pair{LocalProvider::Gemini, "\"gemini\""}}) {
        EXPECT_EQ(json::to_text(provider).value(), text);
        EXPECT_EQ(json::from_text<LocalProvider>(text).value(), provider);
    }
    auto unknown = json::from_text<LocalProvider>("\"Claude\"");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().to_string().find("unknown variant `Claude`"), std::string::npos) << unknown.error().to_string();
}

}  // namespace
}  // namespace tavik::local_agent
