#include "local_models/catalog_records.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tavik::local_models {
namespace {

std::string catalog_entry(const std::string& tail) {
    return R"({"id":"local:a","version":"1.0.0","label":"A","description":{"en":"e","ko":"k"},)"
           R"("mark":"data:image/png;base64,AA==","package":{"path":"/v0/local-models/packages/a/1.json",)"
           R"("size_bytes":10,"sha256":"s"})" +
           tail + "}";
}

std::string catalog_outcome(const std::string& text) {
    auto r = read_catalog(text);
    if (!r) return r.error();
    return *json::to_text(*r);
}

TEST(LocalModelCatalog, ReadingRulesAndWrittenForm) {
    const std::string guidance =
        R"("memory_guidance":{"recommended_vram_bytes":3,"observed_peak_bytes":1,"headroom_bytes":2,"profiles":[{"width":1,"height":2,"frames":3,"fps":4}]})";
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", R"({"schema_version":1,"revision":"r","models":[]})", R"({"schema_version":1,"revision":"r","models":[]})"},
        {"guidance absent or null: written without the key",
         R"({"schema_version":1,"revision":"r","models":[)" + catalog_entry("") + "," + catalog_entry(R"(,"memory_guidance":null)") + "]}",
         R"({"schema_version":1,"revision":"r","models":[)" + catalog_entry("") + "," + catalog_entry("") + "]}"},
        {"guidance kept", R"({"schema_version":1,"revision":"r","models":[)" + catalog_entry("," + guidance) + "]}",
         R"({"schema_version":1,"revision":"r","models":[)" + catalog_entry("," + guidance) + "]}"},
        {"extra catalogue key", R"({"schema_version":1,"revision":"r","models":[],"x":0})",
         "unknown field `x`, expected one of `schema_version`, `revision`, `models` at line 1"},
        {"extra entry key", R"({"schema_version":1,"revision":"r","models":[)" + catalog_entry(R"(,"x":0)") + "]}",
         "unknown field `x`, expected one of `id`, `version`, `label`, `description`, `mark`, `package`, `memory_guidance`"},
        {"location without digest",
         R"({"schema_version":1,"revision":"r","models":[{"id":"local:a","version":"1","label":"A","description":{"en":"","ko":""},"mark":"m","package":{"path":"/p","size_bytes":1}}]})",
         "missing field `sha256`"},
        {"repeated key", R"({"schema_version":1,"revision":"r","revision":"s","models":[]})", "duplicate field `revision`"},
        {"two values", R"({"schema_version":1,"revision":"r","models":[]} {})", "trailing characters"},
    };
    for (const Case& c : cases) {
        const std::string got = catalog_outcome(c.text);
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.what << "\n got: " << got;
    }
}

}  // namespace
}  // namespace tavik::local_models
