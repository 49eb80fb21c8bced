#pragma once
// Edit commands generated from the edit command schema, one per kind in
// position order, for the tests that need every kind: the command set's own
// and those of its consumers (replay of timeline edits).

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "edit/edit_command.hpp"
#include "src/types/clip/timeline_fixture.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::edit::generated_commands {

using nlohmann::json;
using types::clip::testing::Gen;

// ---- generated commands ---------------------------------------------------
//
// Commands are generated as JSON, field by field from the kind's schema
// alternative, over the written form of the kind at its initial values
// (nested records keep that form unless a fixture makes them).

inline json random_value(const json& schema, const std::string& key, Gen& g, const json& current) {
    if (schema.contains("anyOf")) {
        if (g.pick(3) == 0) return nullptr;
        return random_value(schema["anyOf"][1], key, g, current.is_null() ? json() : current);
    }
    const std::string type = schema.value("type", "");
    if (type == "string") {
        if (schema.contains("format")) return utils::Uuid::v4().to_string();
        if (schema.contains("enum")) return schema["enum"][static_cast<std::size_t>(g.pick(static_cast<int>(schema["enum"].size())))];
        static const char* kTexts[] = {"", "Teal & Orange", "é\"\\\n", "#ff8800"};
        return kTexts[g.pick(4)];
    }
    if (type == "number") {
        double v = 0;
        g.make(v);
        return v;
    }
    if (type == "integer") {
        const auto low = schema.value("minimum", json(0)).get<long long>();
        return low < 0 ? g.pick(2000) - 1000 : g.pick(1000);
    }
    if (type == "boolean") return g.coin();
    if (type == "array") {
        json out = json::array();
        const json& items = schema["items"];
        // Lists of other records stay empty unless a fixture makes them.
        if (key != "clips" && !items.contains("format") && !items.contains("enum") &&
            items.value("type", "") == "object" && !items.contains("properties")) {
            return out;
        }
        for (int n = g.pick(3); n > 0; --n) out.push_back(random_value(schema["items"], key, g, json()));
        return out;
    }
    if (type == "object" && schema.contains("properties")) {
        const json& props = schema["properties"];
        if (props.contains("num")) return {{"num", g.pick(2000) - 1000}, {"den", 1 + g.pick(1000)}};
        if (props.contains("kind")) {
            double v = 0;
            g.make(v);
            if (g.coin()) return {{"kind", "Float"}, {"value", v}};
            return {{"kind", "Dimension"}, {"value", {{"unit", g.coin() ? "px" : "percent"}, {"value", v}}}};
        }
    }
    if (key == "clips") return *tavik::json::to_value(types::clip::testing::make_item(g));
    if (key == "track") return *tavik::json::to_value(types::clip::testing::make_track(g, 2));
    if (key == "marker") return *tavik::json::to_value(types::clip::testing::make_marker(g));
    return current;
}

inline json generated_value(std::size_t position, Gen& g) {
    json out = *write_edit_command(default_command(position));
    const json& alternative = edit_command_schema().at("oneOf").at(position);
    for (const auto& [key, schema] : alternative.at("properties").items()) {
        if (key == "type") continue;
        out[key] = random_value(schema, key, g, out.value(key, json()));
    }
    return out;
}

inline EditCommand generated(std::size_t position, Gen& g) {
    const json v = generated_value(position, g);
    auto c = read_edit_command(v);
    EXPECT_TRUE(c) << kKindNames[position] << ": " << c.error().message() << "\n" << v.dump();
    return c ? std::move(*c) : default_command(position);
}

inline std::vector<EditCommand> every_kind(unsigned seed, int rounds) {
    Gen g(seed);
    std::vector<EditCommand> out;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < kKindCount; ++i) out.push_back(generated(i, g));
    }
    return out;
}

}  // namespace tavik::commands::edit::generated_commands
