#include "taviklang/language_error.hpp"

#include <gtest/gtest.h>

namespace taviklang::error {
namespace {

TEST(LanguageError, TextIsPrefixThenMessage) {
    const std::pair<TavikError, std::string> cases[] = {
        {TavikError::parse("x"), "Parse error: x"},
        {TavikError::lint("y"), "Lint error: y"},
        {TavikError::asset("Unknown asset type: z"), "Asset error: Unknown asset type: z"},
        {TavikError::codegen(""), "Codegen error: "},
        {TavikError::interchange("OTIO JSON serialize error: e"),
         "Interchange error: OTIO JSON serialize error: e"},
        {TavikError::include("a.tavik"), "Include error: a.tavik"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

}  // namespace
}  // namespace taviklang::error
