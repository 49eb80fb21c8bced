#pragma once
// `tavik-app --dreamina-mcp-stdio`: the Dreamina tool served to the
// connectors as an MCP server on standard input and output. Newline-ended
// JSON-RPC 2.0, one request at a time in arrival order; every tool call is
// carried out by `call_tool`. Nothing else of the application starts.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace tavik::dreamina::stdio {

// A longer line is skipped to its line feed, like a line that is not JSON,
// so a client cannot make the server hold more than this.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

// The nine tool descriptors, in the order the client lists them.
nlohmann::json tools();

nlohmann::json tool_result(const std::expected<nlohmann::json, std::string>& outcome);

// The answer to one request line, or none (not JSON, no "id").
runtime::Task<std::optional<std::string>> answer_line(std::string line);

// Reads `input_fd` until it ends, answering on `output_fd`; an error ends
// the loop with its text.
runtime::Task<std::expected<void, std::string>> run_stdio_server(int input_fd = 0, int output_fd = 1);

// The process entry: runs the server on one thread with the daily update
// check beside it; the exit status.
int run_stdio_process();

}  // namespace tavik::dreamina::stdio
