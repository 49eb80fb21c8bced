#pragma once
// One frame for the analysis and preview-review tools: the argument text
// read as the tool's record (an unreadable one answers "invalid args for
// {}: {}" and the body never starts), the body awaited, its text the
// result and its error the tool's error result.

#include <string>
#include <string_view>
#include <utility>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/tool_result.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::executor_analysis {

// `build(record)` makes the body's task; it holds whatever context the
// dispatcher captured.
template <typename Args, typename Build>
runtime::Task<ToolOutcome> run_analysis(std::string name, std::string args, Build build) {
    auto read = json::from_text<Args>(args);
    if (!read) {
        co_return ToolOutcome{tool_result::error_json("invalid args for " + name + ": " + read.error().to_string()),
                              true};
    }
    runtime::Task<Result<std::string>> running = build(std::move(*read));
    Result<std::string> done = co_await std::move(running);
    co_return outcome_of(std::move(done));
}

// Joins the analysis tools whose bodies are part of this build.
void join_analysis_runners();

}  // namespace tavik::commands::agent_tools::executor_analysis
