// The project model's identifiers: every UUID text form read, one form
// written, the parser's reasons, and types that cannot stand for each other.

#include "types/project_model/ids.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>
#include <unordered_set>

#include "utils/json/value.hpp"

namespace tavik::types::project_model {
namespace {

template <class I>
class ProjectModelIds : public ::testing::Test {};
using IdTypes = ::testing::Types<ProjectId, DocumentId, AssetId, RevisionId>;
TYPED_TEST_SUITE(ProjectModelIds, IdTypes);

constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TYPED_TEST(ProjectModelIds, ReadEveryTextFormAndWriteOne) {
    using I = TypeParam;
    const char* forms[] = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",          "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",        "67e5504410b1426f9247bb680e5fe0c8",
        "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
    };
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        const I parsed = I::parse(form).value();
        EXPECT_EQ(parsed.to_string(), kCanonical);
        const I read = json::from_value<I>(nlohmann::json(form)).value();
        EXPECT_EQ(read, parsed);
        EXPECT_EQ(json::to_text(read).value(), std::string("\"") + kCanonical + "\"");
        EXPECT_EQ(json::to_value(read).value(), nlohmann::json(kCanonical));
        std::ostringstream shown;
        shown << read;
        EXPECT_EQ(shown.str(), kCanonical);
    }
    for (int i = 0; i < 20; ++i) {
        const I id = I::random();
        EXPECT_EQ(json::from_text<I>(json::to_text(id).value()).value(), id);
    }
}

TYPED_TEST(ProjectModelIds, ParsingGivesTheParsersReason) {
    using I = TypeParam;
    EXPECT_EQ(I::parse("67e55044-10b1").error(), "invalid group count: expected 5, found 2");
    EXPECT_EQ(I::parse("x").error(),
              "invalid character: expected an optional prefix of `urn:uuid:` followed by "
              "[0-9a-fA-F-], found `x` at 1");
    EXPECT_EQ(I::parse("").error(),
              "invalid length: expected length 32 for simple format, found 0");
    EXPECT_FALSE(I::parse(std::string(" ") + kCanonical));
}

TEST(ProjectModelIds, EqualByBytesAndNeverInterchangeable) {
    const ProjectId a = ProjectId::parse(kCanonical).value();
    const ProjectId b = ProjectId::parse("67E5504410B1426F9247BB680E5FE0C8").value();
    EXPECT_EQ(a, b);
    EXPECT_NE(a, ProjectId::random());
    const std::unordered_set<ProjectId> set{a, b, ProjectId::random()};
    EXPECT_EQ(set.size(), 2u);

    static_assert(!std::is_convertible_v<ProjectId, DocumentId>);
    static_assert(!std::is_constructible_v<DocumentId, ProjectId>);
    static_assert(!std::is_convertible_v<utils::Uuid, AssetId>);
    EXPECT_EQ(RevisionId(a.uuid()).to_string(), a.to_string());
}

}  // namespace
}  // namespace tavik::types::project_model
