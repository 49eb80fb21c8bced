#include <string>

#include <gtest/gtest.h>

#include "local_models/catalog_records.hpp"

namespace tavik::local_models {
namespace {

CatalogModel catalog_model(const std::string& id) {
    return CatalogModel{id,
                        "1.0.0",
                        "A",
                        {"e", "k"},
                        "data:image/png;base64,AA==",
                        {"/v0/local-models/packages/a/1.json", 10, std::string(64, 'a')},
                        std::nullopt};
}

std::string validation_of(const Catalog& c) {
    auto r = c.validate();
    return r ? "ok" : r.error();
}

TEST(CatalogValidation, RuleTable) {
    struct Case {
        const char* what;
        void (*change)(Catalog&);
        std::string expected;
    };
    const Case cases[] = {
        {"valid", [](Catalog&) {}, "ok"},
        {"empty", [](Catalog& c) { c.models.clear(); }, "ok"},
        {"schema 2", [](Catalog& c) { c.schema_version = 2; }, "Unsupported local model catalog"},
        {"128-byte revision", [](Catalog& c) { c.revision = std::string(128, 'r'); }, "ok"},
        {"129-byte revision", [](Catalog& c) { c.revision = std::string(129, 'r'); }, "Unsupported local model catalog"},
        {"257 entries", [](Catalog& c) {
             c.models.clear();
             for (int i = 0; i < 257; ++i) c.models.push_back(catalog_model("local:m" + std::to_string(i)));
         }, "Unsupported local model catalog"},
        {"256 entries", [](Catalog& c) {
             c.models.clear();
             for (int i = 0; i < 256; ++i) c.models.push_back(catalog_model("local:m" + std::to_string(i)));
         }, "ok"},
        {"guidance exactly enough", [](Catalog& c) { c.models[0].memory_guidance = MemoryGuidance{30, 10, 20, {{1, 1, 1, 1}}}; }, "ok"},
        {"guidance a byte short", [](Catalog& c) { c.models[0].memory_guidance = MemoryGuidance{29, 10, 20, {{1, 1, 1, 1}}}; },
         "Invalid local model memory guidance"},
        {"no headroom", [](Catalog& c) { c.models[0].memory_guidance = MemoryGuidance{30, 10, 0, {{1, 1, 1, 1}}}; },
         "Invalid local model memory guidance"},
        {"overflowing sum", [](Catalog& c) {
             c.models[0].memory_guidance = MemoryGuidance{UINT64_MAX, UINT64_MAX, 1, {{1, 1, 1, 1}}};
         }, "Invalid local model memory guidance"},
        {"17 profiles", [](Catalog& c) {
             c.models[0].memory_guidance = MemoryGuidance{30, 10, 20, std::vector<MemoryProfile>(17, {1, 1, 1, 1})};
         }, "Invalid local model memory guidance"},
        {"fps 0", [](Catalog& c) { c.models[0].memory_guidance = MemoryGuidance{30, 10, 20, {{1, 1, 1, 0}}}; },
         "Invalid local model memory guidance"},
        {"guidance before identity", [](Catalog& c) {
             c.models[0].id = "model-a";
             c.models[0].memory_guidance = MemoryGuidance{1, 10, 20, {{1, 1, 1, 1}}};
         }, "Invalid local model memory guidance"},
        {"prefix alone", [](Catalog& c) { c.models[0].id = "local:"; }, "Invalid package identifier"},
        {"leading dot", [](Catalog& c) { c.models[0].id = "local:.a"; }, "Invalid package identifier"},
        {"trailing dot", [](Catalog& c) { c.models[0].id = "local:a."; }, "Invalid package identifier"},
        {"space", [](Catalog& c) { c.models[0].id = "local:a b"; }, "Invalid package identifier"},
        {"128 after the prefix", [](Catalog& c) { c.models[0].id = "local:" + std::string(128, 'a'); }, "ok"},
        {"129 after the prefix", [](Catalog& c) { c.models[0].id = "local:" + std::string(129, 'a'); },
         "Invalid package identifier"},
        {"capital prefix", [](Catalog& c) { c.models[0].id = "Local:a"; }, "Invalid local model identity"},
        {"no prefix", [](Catalog& c) { c.models[0].id = "model-a"; }, "Invalid local model identity"},
        {"case-distinct ids", [](Catalog& c) { c.models.push_back(catalog_model("local:A")); }, "ok"},
        {"repeated id", [](Catalog& c) { c.models.push_back(catalog_model("local:a")); }, "Invalid local model presentation"},
        {"blank label", [](Catalog& c) { c.models[0].label = "   "; }, "Invalid local model presentation"},
        {"200-byte label", [](Catalog& c) { c.models[0].label = std::string(200, 'l'); }, "ok"},
        {"67 three-byte characters", [](Catalog& c) {
             c.models[0].label.clear();
             for (int i = 0; i < 67; ++i) c.models[0].label += "\xea\xb0\x80";
         }, "Invalid local model presentation"},
        {"8193-byte description", [](Catalog& c) { c.models[0].description.ko = std::string(8193, 'k'); },
         "Invalid local model presentation"},
        {"bare png prefix", [](Catalog& c) { c.models[0].mark = "data:image/png;base64,"; }, "ok"},
        {"bare webp prefix", [](Catalog& c) { c.models[0].mark = "data:image/webp;base64,"; }, "ok"},
        {"gif", [](Catalog& c) { c.models[0].mark = "data:image/gif;base64,AAAA"; }, "Invalid local model presentation"},
        {"path off the route", [](Catalog& c) { c.models[0].package.path = "/v0/other/a.json"; },
         "Package must use the server's local model package route"},
        {"upper-case digest", [](Catalog& c) { c.models[0].package.sha256 = std::string(64, 'A'); }, "Invalid package SHA-256"},
        {"4 MiB", [](Catalog& c) { c.models[0].package.size_bytes = 4194304; }, "ok"},
        {"4 MiB and a byte", [](Catalog& c) { c.models[0].package.size_bytes = 4194305; },
         "Invalid local model package size"},
        {"entry by entry", [](Catalog& c) {
             c.models[0].package.sha256 = "bad";
             c.models.push_back(catalog_model("bad id"));
         }, "Invalid package SHA-256"},
    };
    for (const Case& c : cases) {
        Catalog catalog{1, "r", {catalog_model("local:a")}};
        c.change(catalog);
        EXPECT_EQ(validation_of(catalog), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace tavik::local_models
