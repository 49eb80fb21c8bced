#pragma once
// The partner pipeline commands as the page calls them, against the farm's
// routes on the stand-in's loopback address, with private data and cache
// folders.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "commands/zervq_pipeline/pipeline_commands.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "support/product_server/zervq_farm_routes.hpp"

namespace tavik::commands::zervq_pipeline {

class ZervqPipelineCommands : public testing::ServerCommandFixture {
public:
    void SetUp() override {
        start(&register_pipeline_commands);
        farm_ = test::StandInZervqFarm::install(stand_in_);
    }

    std::filesystem::path submissions() const { return scratch_.path() / "data" / "tavik" / "zervq-poc"; }
    std::filesystem::path results() const { return scratch_.path() / "cache" / "tavik" / "zervq-results"; }

    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path path = scratch_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::ScopedEnv cache_{"XDG_CACHE_HOME", (scratch_.path() / "cache").string()};
    std::shared_ptr<test::StandInZervqFarm> farm_;
};

}  // namespace tavik::commands::zervq_pipeline
