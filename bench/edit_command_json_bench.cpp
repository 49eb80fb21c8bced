// Journals are read when a project opens and on every sync: 100,000 edit
// commands of every kind written into value trees and printed, then parsed
// and read back, against nlohmann::json's dump and parse of the same text.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "edit/edit_command.hpp"
#include "ratio_report.hpp"

namespace {

using namespace tavik;
using commands::edit::EditCommand;

constexpr std::size_t kCommands = 100'000;

// Every kind in turn, each with fresh ids where the kind's form has them.
const std::vector<EditCommand>& commands_list() {
    static const std::vector<EditCommand> list = [] {
        std::vector<EditCommand> out;
        out.reserve(kCommands);
        for (std::size_t i = 0; i < kCommands; ++i) {
            const std::size_t position = i % commands::edit::kKindCount;
            nlohmann::json v = *commands::edit::write_edit_command(commands::edit::default_command(position));
            for (auto& [key, value] : v.items()) {
                if (value.is_string() && value.get_ref<const std::string&>().size() == 36 && key != "type") {
                    value = utils::Uuid::v4().to_string();
                }
            }
            out.push_back(*commands::edit::read_edit_command(v));
        }
        return out;
    }();
    return list;
}

std::string write_all() {
    nlohmann::json array = nlohmann::json::array();
    for (const EditCommand& c : commands_list()) array.push_back(*commands::edit::write_edit_command(c));
    return array.dump();
}

const std::string& text() {
    static const std::string t = write_all();
    return t;
}

void commands_write_print(benchmark::State& state) {
    for (auto _ : state) {
        auto t = write_all();
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void tree_dump(benchmark::State& state) {
    static const nlohmann::json tree = nlohmann::json::parse(text());
    for (auto _ : state) {
        auto t = tree.dump();
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void commands_parse_read(benchmark::State& state) {
    for (auto _ : state) {
        const nlohmann::json tree = nlohmann::json::parse(text());
        std::vector<EditCommand> out;
        out.reserve(tree.size());
        for (const auto& v : tree) {
            auto c = commands::edit::read_edit_command(v);
            if (!c) {
                state.SkipWithError(c.error().message().c_str());
                break;
            }
            out.push_back(std::move(*c));
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void tree_parse(benchmark::State& state) {
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(text());
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

BENCHMARK(commands_write_print)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(tree_dump)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(commands_parse_read)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(tree_parse)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"commands_write_print", "tree_dump", "100,000 commands written and printed / nlohmann::json::dump", 0},
         {"commands_parse_read", "tree_parse", "100,000 commands parsed and read / nlohmann::json::parse", 0}});
}
