#pragma once
// The loopback MCP endpoint through which a local agent (Claude Code, a
// command-line session, a subscription turn) reaches the turn's tools. One
// server per process on 127.0.0.1, started on first use by a thread named
// "tavik-local-mcp"; every turn gets its own URL
// "http://127.0.0.1:<port>/mcp/<token>", the token a fresh 128-bit random
// value (32 hex digits) that nothing else carries. Requests are refused
// (403, empty body) when they carry an Origin header, name a Host other than
// the endpoint's own, or come from a socket another user owns, so neither a
// web page nor another local account can drive a turn.
//
//   auto bridge = mcp::McpBridge::instance();          // error: "mcp bind: …"
//   if (!bridge) return fail(bridge.error());
//   mcp::TurnBridge turn = (*bridge)->begin_turn(std::move(options));
//   write_mcp_config(turn.url());                         // --mcp-config
//   … run the agent …
//   std::vector<nlohmann::json> calls = turn.end_turn();  // or drop it
//
// Tool calls run on the request's own thread and may block (a card waits up
// to 20 minutes); nothing here ever runs on the asynchronous run time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_agent/runtime_tool.hpp"
#include "server/local_runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::local_agent::mcp {

// The turn's server-side handlers (server/local_runtime.hpp, bridge_handlers).
using ServerToolHandler = server::local_runtime::ToolHandler;
using FramesHandler = server::local_runtime::FramesHandler;
using ToolOutcome = server::local_runtime::ToolOutcome;

// What the page says about a card: it waits for the user, or its answer.
struct CardEvent {
    enum class Kind { WaitingForUser, Answer };
    Kind kind = Kind::Answer;
    std::string text;
    bool is_error = false;
};

// An unbounded one-way channel of card events: sending never blocks; once
// closed (the turn ended, the waiter dropped) sends fail and the receiver
// wakes with nothing.
class CardChannel {
public:
    bool send(CardEvent event);
    void close();
    // The next event, or none when closed or past `deadline`.
    std::optional<CardEvent> receive_until(std::chrono::steady_clock::time_point deadline);
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<CardEvent> events_;
    bool closed_ = false;
};

// A card left open by a call that returned before its answer.
struct OpenCard {
    std::string id;
    std::string name;
    nlohmann::json arguments;
    std::shared_ptr<CardChannel> channel;
    std::chrono::steady_clock::time_point opened;
    bool engaged = false;  // the page said the card waits for the user
};

// What a running turn offers the endpoint.
struct TurnRoute {
    std::optional<std::size_t> paging;  // page size in bytes; none: no paging
    platform::AppHandle* app = nullptr;
    std::vector<LocalRuntimeTool> tools;
    std::optional<std::string> message_id;
    std::shared_ptr<const ServerToolHandler> server_tool;
    std::shared_ptr<const FramesHandler> post_frames;
    std::shared_ptr<state::app::AppState> app_state;
    std::uint8_t leave_cards_open = 0;  // 0: block until answered; 2: may stay open
};

// One turn's shared state. Lock `mutex` for every field; never hold it
// while a tool runs or a card waits. With the registry lock also held, the
// registry's comes first.
struct BridgeState {
    mutable std::mutex mutex;
    std::optional<TurnRoute> route;  // none: the turn ended
    std::vector<OpenCard> open_cards;
    std::vector<nlohmann::json> recorded_calls;
    std::optional<std::string> tool_result_note;
    std::map<std::string, std::shared_ptr<CardChannel>> card_senders;
    std::map<std::string, std::string> pages;  // cursor → unread remainder
};
using SharedState = std::shared_ptr<BridgeState>;

// How a `tools/call` for a tool of the turn runs (server, direct and card
// roads). The runner installs the application's; until one is installed
// (and in tests that install a scripted one) the built-in road runs server
// tools through `server_tool` and answers every other tool with an error
// result. Called on a request thread; it may block. Arguments have already
// been read strictly against the tool's schema.
struct TurnToolCall {
    SharedState state;
    LocalRuntimeTool tool;
    nlohmann::json arguments;  // an object
    std::string card_id;       // "local:<message id or local>:<call id>"
    TurnRoute route;           // a copy taken under the lock
};
using TurnToolRoad = std::function<nlohmann::json(const TurnToolCall& call)>;
void set_turn_tool_road(TurnToolRoad road);
// The server road (the local-runtime tool handler, chunks, record, frames), for installed
// roads to send "server" tools down.
nlohmann::json default_server_road(const TurnToolCall& call);

// The steering marks around a call (the inbox holds follow-ups while a tool
// runs, and may ask for input once it finished). Installed by the steering
// delivery; without one nothing is marked. `tool_started` gives the release
// of its mark; `request_input` blocks until the boundary is done.
struct CallHooks {
    std::function<std::function<void()>(platform::AppHandle* app, const std::string& message_id)> tool_started;
    std::function<void(platform::AppHandle* app, const std::string& message_id)> request_input;
};
void set_call_hooks(CallHooks hooks);

struct TurnOptions {
    platform::AppHandle* app = nullptr;
    std::vector<LocalRuntimeTool> tools;
    std::optional<std::size_t> paging;
    std::optional<std::string> tool_result_note;
    std::shared_ptr<const ServerToolHandler> server_tool;
    std::shared_ptr<const FramesHandler> post_frames;
    std::shared_ptr<state::app::AppState> app_state;
    std::uint8_t leave_cards_open = 0;
    // The agent message the turn belongs to; none takes the calling task's
    // (server::agent::active_agent_message_id).
    std::optional<std::string> message_id;
};

// Claude Code turns page at this size; command-line sessions and
// subscription turns do not page.
inline constexpr std::size_t kClaudePageBytes = 12000;

class McpBridge;

// The handle of one open turn. Dropping it ends the turn and unregisters its
// token (requests to the URL then get 404).
class TurnBridge {
public:
    TurnBridge(TurnBridge&&) noexcept;
    TurnBridge& operator=(TurnBridge&&) noexcept;
    TurnBridge(const TurnBridge&) = delete;
    TurnBridge& operator=(const TurnBridge&) = delete;
    ~TurnBridge();

    const std::string& url() const { return url_; }
    const SharedState& state() const { return state_; }
    // Ends the turn: waiting cards give up, pages and open cards go; gives
    // the calls recorded since the last take (empty on a second call).
    std::vector<nlohmann::json> end_turn();
    // A copy of the recorded calls; the turn's list stays.
    std::vector<nlohmann::json> recorded_calls() const;
    // An in-process `tools/call` for subscription turns: runs the endpoint's
    // call_tool on a plain thread and gives its MCP tool result; the error is
    // "The native subscription tool worker was interrupted." when the worker
    // delivers nothing.
    std::expected<nlohmann::json, std::string> native_call(std::string name, nlohmann::json arguments,
                                                           std::string call_id) const;

private:
    friend class McpBridge;
    TurnBridge(std::string url, std::string token, SharedState state);
    std::string url_;
    std::string token_;
    SharedState state_;
};

class McpBridge {
public:
    // The process's bridge, bound on first use; a failed bind ("mcp bind: …",
    // "mcp thread: …") is kept and given to every later caller.
    static std::expected<McpBridge*, std::string> instance();
    // The bridge when it is bound already; never binds.
    static McpBridge* bound();
    // At quit, before the application handle goes: ends every registered
    // turn (waiting cards give up), stops the server and waits up to `wait`
    // for request handlers still running. Calls that finish later emit and
    // mark nothing. Does nothing when the bridge was never bound.
    static void shutdown(std::chrono::milliseconds wait = std::chrono::seconds(3));

    TurnBridge begin_turn(TurnOptions options);
    std::uint16_t port() const { return port_; }

    // Takes the calls recorded so far by the turn of `message_id` (none: the
    // calling task's agent message), leaving its list empty.
    std::vector<nlohmann::json> take_recorded_calls(std::optional<std::string> message_id = std::nullopt);
    // Delivers a card event to the turn that holds `card_id`; true when a
    // waiting call's channel held it.
    bool send_in(std::string_view card_id, CardEvent event);
    // The card ids still open or waiting in the turn of `message_id`.
    std::vector<std::string> pending_for_turn(std::string_view message_id);
    // The turn state registered under `token`, if any.
    SharedState find(std::string_view token);
    // Every registered turn of `message_id` (normally one).
    std::vector<SharedState> turns_of(std::string_view message_id);
    // Every registered turn, in no particular order.
    std::vector<SharedState> all_turns();

    struct Registry;
    explicit McpBridge(std::shared_ptr<Registry> registry, std::uint16_t port);

private:
    friend class TurnBridge;
    void unregister(const std::string& token);
    std::shared_ptr<Registry> registry_;
    std::uint16_t port_ = 0;
};

// ---- Protocol (one HTTP request; one tools/call) ---------------------------

// The JSON-RPC answer to one POST body, or the bare HTTP status (405, 400,
// 202) when it gets none.
struct EndpointAnswer {
    int status = 200;
    std::string body;  // compact JSON when status is 200
};
EndpointAnswer handle_post(const SharedState& state, std::string_view body);

// One tools/call: paging, `read_more`, the steering mark and the note around
// the tool's road. Never fails: failures are results with `isError` true.
// Must run on a plain thread.
nlohmann::json call_tool(const SharedState& state, const nlohmann::json& params);

// `tools/list` of the turn (empty once it ended).
std::vector<nlohmann::json> list_tools(const SharedState& state);

// The tool roads' common start (the call's preparation): route check, tool
// look-up, card id, the strict argument read; then the installed road.
nlohmann::json call_turn_tool(const SharedState& state, const nlohmann::json& params);

// ---- Nested tool scope (Python's tool calls inside a card) -----------------

struct ServerReply {
    std::string text;
    bool failed = false;
};

class TurnToolScope {
public:
    std::vector<LocalRuntimeTool> tools;
    std::shared_ptr<const ServerToolHandler> server_tool;
    std::function<bool()> is_active;
    // None: an application tool (the caller runs it); else the server's reply.
    std::optional<ServerReply> server_reply(std::string_view name, const nlohmann::json& arguments) const;
};

// None when `call_id` is not a local turn's card id; the error text
// "originating Python tool call is no longer active" when no open turn
// waits on it.
std::optional<std::expected<TurnToolScope, std::string>> nested_tools_for_call(
    const std::optional<std::string>& call_id);

bool server_tool_failed(std::string_view text, bool handler_failed);

}  // namespace tavik::local_agent::mcp
