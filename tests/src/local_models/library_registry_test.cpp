#include "local_models/library_registry.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tavik::local_models {
namespace {

const char* const kRegistryDigest = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

std::string installation_text(const std::string& fields) {
    return std::string(R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","model_id":"local:m",)") + fields + "}";
}

std::string registry_text(const std::string& installations, const std::string& tail = "") {
    return R"({"schema_version":1,"installations":[)" + installations + R"(],"configurations":[])" + tail + "}";
}

std::string registry_outcome(const std::string& text) {
    auto r = read_registry(text);
    if (!r) return r.error();
    auto w = write_registry(*r);
    return w ? *w : w.error();
}

TEST(LibraryRegistry, EmptyRegistryIsWrittenWithAllFourKeys) {
    EXPECT_EQ(*write_registry(LibraryRegistry{}),
              R"({"schema_version":1,"installations":[],"configurations":[],"cleanup_artifacts":[]})");
}

TEST(LibraryRegistry, ReadingRulesAndWrittenForm) {
    const std::string full_installation = installation_text(
        std::string(R"("active_digest":")") + kRegistryDigest +
        R"(","pending_digest":null,"previous_digests":[],"artifacts":[{"artifact_id":"w","path":"/m/w.safetensors","size_bytes":10,"sha256":")" +
        kRegistryDigest + R"(","managed":true}])");
    const std::string configuration =
        std::string(R"({"id":"c1","model_id":"local:m","name":"Mine","base_package_digest":")") + kRegistryDigest +
        R"(","recipe_id":"t2v","recipe_version":"1.0.0","revision":1,"defaults":{"resolution_id":"r","frames":9,"seed":"5"}})";
    struct Case {
        const char* what;
        std::string text;
        std::string expected;  // the written registry, or the start of the reader's message
    };
    const Case cases[] = {
        {"no cleanup key", registry_text(""), R"({"schema_version":1,"installations":[],"configurations":[],"cleanup_artifacts":[]})"},
        {"cleanup null", registry_text("", R"(,"cleanup_artifacts":null)"), "invalid type: null, expected a sequence at line 1"},
        {"absent and null digests alike",
         registry_text(installation_text(R"("previous_digests":[],"artifacts":[])") + "," +
                  installation_text(R"("active_digest":null,"previous_digests":[],"artifacts":[])")),
         registry_text(installation_text(R"("active_digest":null,"pending_digest":null,"previous_digests":[],"artifacts":[])") +
                      "," +
                      installation_text(R"("active_digest":null,"pending_digest":null,"previous_digests":[],"artifacts":[])"),
                  R"(,"cleanup_artifacts":[])")},
        {"previous digests null", registry_text(installation_text(R"("previous_digests":null,"artifacts":[])")),
         "invalid type: null, expected a sequence"},
        {"previous digests absent", registry_text(installation_text(R"("artifacts":[])")), "missing field `previous_digests`"},
        {"full installation round trip", registry_text(full_installation, R"(,"cleanup_artifacts":[])"),
         registry_text(full_installation, R"(,"cleanup_artifacts":[])")},
        {"extra installation key", registry_text(installation_text(R"("previous_digests":[],"artifacts":[],"x":1)")),
         "unknown field `x`, expected one of `id`, `model_id`, `active_digest`, `pending_digest`, `previous_digests`, `artifacts`"},
        {"extra top-level key", registry_text("", R"(,"version":1)"), "unknown field `version`"},
        {"configuration round trip",
         R"({"schema_version":1,"installations":[],"configurations":[)" + configuration + "]}",
         R"({"schema_version":1,"installations":[],"configurations":[)" + configuration + R"(],"cleanup_artifacts":[]})"},
        {"configuration without defaults",
         R"({"schema_version":1,"installations":[],"configurations":[{"id":"c","model_id":"m","name":"n","base_package_digest":"d","recipe_id":"r","recipe_version":"1.0.0","revision":1}]})",
         "missing field `defaults`"},
        {"schema version out of range",
         R"({"schema_version":4294967296,"installations":[],"configurations":[]})", "invalid value: integer `4294967296`"},
        {"schema version 2 reads", R"({"schema_version":2,"installations":[],"configurations":[]})",
         R"({"schema_version":2,"installations":[],"configurations":[],"cleanup_artifacts":[]})"},
        {"managed as text", registry_text("", R"(,"cleanup_artifacts":[{"artifact_id":"a","path":"/a","size_bytes":1,"sha256":"s","managed":"true"}])"),
         "invalid type: string \"true\", expected a boolean"},
        {"size as 1.0", registry_text("", R"(,"cleanup_artifacts":[{"artifact_id":"a","path":"/a","size_bytes":1.0,"sha256":"s","managed":true}])"),
         "invalid type: floating point `1`"},
        {"keys in another order", R"({"configurations":[],"cleanup_artifacts":[],"installations":[],"schema_version":1})",
         R"({"schema_version":1,"installations":[],"configurations":[],"cleanup_artifacts":[]})"},
        {"repeated key", R"({"schema_version":1,"schema_version":1,"installations":[],"configurations":[]})",
         "duplicate field `schema_version` at line 1"},
        {"trailing characters", registry_text("") + "x", "trailing characters at line 1"},
        {"registry as a list", R"([1])", "invalid length 1, expected struct LibraryRegistry with 4 elements"},
    };
    for (const Case& c : cases) {
        const std::string got = registry_outcome(c.text);
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.what << "\n got: " << got;
    }
}

TEST(LibraryRegistry, PathThatIsNotUtf8CannotBeWritten) {
    LibraryRegistry r;
    r.cleanup_artifacts.push_back({"a", "/m/\xff.safetensors", 1, kRegistryDigest, true});
    auto w = write_registry(r);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace tavik::local_models
