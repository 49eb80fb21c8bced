#pragma once
// The linked project window with every creative asset, space and prompt
// node command registered and the stand-in's creative routes added; what
// the stand-in received is read back as "METHOD target" lines.

#include <string>
#include <vector>

#include "commands/creative_assets/creative_assets.hpp"
#include "commands/prompt_assets/prompt_assets.hpp"
#include "src/commands/creative_assets/linked_project_fixture.hpp"
#include "support/product_server/creative_asset_routes.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::testing {

class CreativeFixture : public LinkedProjectFixture {
public:
    void SetUp() override {
        start(&creative_assets::register_commands);
        ASSERT_TRUE(prompt_assets::register_commands(dispatcher_));
        test::add_creative_asset_routes(stand_in_);
    }
    std::string expected() const { return project_id_.to_string(); }
    // "METHOD target" of every request to the creative and prompt node routes.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& r : stand_in_.recorded()) {
            if (r.path.starts_with("/v0/creative-assets") || r.path.find("/prompt-nodes") != std::string::npos) {
                out.push_back(r.method + " " + r.target);
            }
        }
        return out;
    }
    // The body of the last creative request.
    std::string last_body() const {
        const auto all = stand_in_.recorded();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->path.starts_with("/v0/creative-assets") || it->path.find("/prompt-nodes") != std::string::npos) {
                return it->body;
            }
        }
        return "<none>";
    }
    static std::string ok(const nlohmann::json& value) { return "json:" + value.dump(); }
};

// Python's form encoding of ordered pairs, the reference our query strings
// must equal ("*" kept as the URL Standard keeps it).
inline std::string python_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [k, v] : pairs) list.push_back({k, v});
    const std::string script =
        "import json,sys,urllib.parse as u; print(u.urlencode([tuple(p) for p in json.loads(sys.argv[1])], quote_via=u.quote_plus, "
        "safe='*'), end='')";
    auto out = test::shell_output("/usr/bin/python3 -c " + test::shell_quote(script) + " " +
                                  test::shell_quote(list.dump()));
    return out.value_or("<python failed>");
}

}  // namespace tavik::commands::testing
