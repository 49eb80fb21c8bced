#pragma once
// The client side of MCP over stdio: the Dreamina tools are served by this
// application itself, started as `--dreamina-mcp-stdio` for one profile.
// JSON-RPC 2.0, one compact message per line, over the child's pipes.
//
// One child per profile location, started on first use and kept between
// calls; any failed request kills it, so the next call starts afresh and a
// half-broken child is never reused. A slot's lock is held for a whole
// request, so one profile has one request in flight; different profiles
// run side by side. Nothing blocks a thread: the pipes are waited on by the
// run time's reactor, and every wait is bounded.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/posix/stream_descriptor.hpp>

#include "mcp_connector/client_reply.hpp"
#include "mcp_connector/dreamina_profile.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "utils/child_process.hpp"
#include "utils/json/value.hpp"

namespace tavik::mcp_connector {

inline constexpr std::string_view kDreaminaStdioArgument = "--dreamina-mcp-stdio";
inline constexpr std::chrono::seconds kStdioReplyLimit{180};
inline constexpr std::size_t kStdioReadChunk = 8 * 1024;

// What the children are started as. Unset: this executable with
// `kDreaminaStdioArgument`; tests start an MCP peer of their own instead.
struct StdioLaunch {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};
void set_stdio_launch(std::optional<StdioLaunch> launch);
// How long a request waits for its reply (`kStdioReplyLimit` unless a
// test shortens it).
void set_stdio_reply_limit(std::chrono::milliseconds limit);

class McpStdio {
public:
    McpStdio(const McpStdio&) = delete;
    McpStdio& operator=(const McpStdio&) = delete;
    ~McpStdio();

    // Starts the child for `location` and runs the handshake; the child is
    // killed when the handshake fails.
    static runtime::Task<std::expected<std::unique_ptr<McpStdio>, std::string>> spawn(ProfileLocation location);

    // The reply's "result" (null when it has none).
    runtime::Task<std::expected<nlohmann::json, std::string>> request(std::string method, nlohmann::json params);
    runtime::Task<std::expected<void, std::string>> send(nlohmann::json message);
    runtime::Task<std::expected<void, std::string>> notify(std::string method, nlohmann::json params);

    int pid() const { return child_.pid(); }

private:
    McpStdio(utils::SpawnedChild child, int input_fd, int output_fd);
    runtime::Task<std::expected<void, std::string>> write_line(std::string line,
                                                               std::chrono::steady_clock::time_point deadline);
    // The next line, none at the end of output; "" + error text otherwise.
    runtime::Task<std::expected<std::optional<std::string>, std::string>> read_line(
        std::chrono::steady_clock::time_point deadline, bool& timed_out);
    // How the child ended, waiting a moment for an exit that the closed
    // output announces; "unknown" when it still runs.
    runtime::Task<std::string> exit_description_soon();

    utils::SpawnedChild child_;
    asio::posix::stream_descriptor input_;
    asio::posix::stream_descriptor output_;
    std::string pending_;        // read but not yet split into lines
    std::size_t scanned_ = 0;    // bytes of `pending_` known to hold no line feed
    std::uint64_t counter_ = 0;
};

// The text of a stdio tool result: its content items' string "text"
// members joined by line feeds (structured content stays apart).
ToolReply stdio_tool_reply(const nlohmann::json& result);

namespace stdio {

struct Slot {
    runtime::AsyncMutex lock;
    std::unique_ptr<McpStdio> client;  // guarded by `lock`
};

// The slot of `location`, made empty on first use.
runtime::Task<std::shared_ptr<Slot>> client(ProfileLocation location);
// The slot's client, started when the slot is empty; `slot` is locked by
// the caller. On failure the slot stays empty.
runtime::Task<std::expected<McpStdio*, std::string>> ensure_client(Slot& slot, ProfileLocation location);

runtime::Task<std::expected<ToolReply, std::string>> call_tool(ProfileLocation location, std::string name,
                                                               nlohmann::json arguments);
// One "tools/list" request, no paging.
runtime::Task<std::expected<std::vector<nlohmann::json>, std::string>> list_tools(ProfileLocation location);
// Unlinks the location's slot in the background; a call in progress ends
// with the old child, which is killed once nothing holds the slot.
void forget(ProfileLocation location);

}  // namespace stdio
}  // namespace tavik::mcp_connector
