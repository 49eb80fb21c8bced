#include "platform/invoke_bridge.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "utils/uuid.hpp"

namespace tavik::platform::bridge {
namespace {

using nlohmann::json;

const std::string kKey = "0123456789abcdef0123456789abcdef";

TEST(InvokeBridgeTest, OnlyTheApplicationsOwnPagesCount) {
    const std::pair<const char*, bool> cases[] = {
        {"tavik://localhost/", true},
        {"tavik://localhost", true},
        {"tavik://localhost/index.html?x=1#y", true},
        {"tavik://localhost?x", true},
        {"tavik://localhost.example.com/", false},
        {"tavik://localhost:8080/", false},
        {"tavik://localhost@evil.example/", false},
        {"tavik://evil/", false},
        {"https://localhost/", false},
        {"http://tavik.localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [uri, own] : cases) {
        EXPECT_EQ(is_own_page(uri), own) << uri;
    }
}

// The pages load from our scheme; only a build with TAVIK_DEV_PAGES takes
// them from the development server, whose origin is matched as strictly.
TEST(InvokeBridgeTest, PagesComeFromTheEmbeddedFilesOutsideDevelopmentBuilds) {
    EXPECT_EQ(dev_origin(), "http://localhost:1420");
    if (!dev_pages()) {
        EXPECT_EQ(page_address("index.html"), "tavik://localhost/index.html");
        EXPECT_EQ(page_patterns(), std::vector<std::string>{"tavik://localhost/*"});
        EXPECT_FALSE(is_own_page("http://localhost:1420/index.html"));
    } else {
        EXPECT_EQ(page_address("index.html"), "http://localhost:1420/index.html");
        EXPECT_TRUE(is_own_page("http://localhost:1420/index.html"));
    }
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost:1420/", true},
        {"http://localhost:1420", true},
        {"http://localhost:1420?x", true},
        {"http://localhost:14200/", false},
        {"http://localhost:1420.evil/", false},
        {"http://localhost:1420@evil/", false},
        {"https://localhost:1420/", false},
    };
    for (const auto& [uri, own] : cases) EXPECT_EQ(is_page_of(uri, dev_origin()), own) << uri;
    EXPECT_FALSE(is_page_of("anything", ""));
}

TEST(InvokeBridgeTest, InvokeKeysAreFreshAndLong) {
    const std::string a = new_invoke_key();
    const std::string b = new_invoke_key();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(InvokeBridgeTest, ReadsCallsOfTheBridge) {
    auto call = read_page_call(R"({"key":")" + kKey + R"(","id":7,"cmd":"open_project","args":{"path":"/p"}})", kKey);
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->id, 7u);
    EXPECT_EQ(call->command, "open_project");
    EXPECT_EQ(std::get<json>(call->body), json({{"path", "/p"}}));

    auto bytes = read_page_call(R"({"key":")" + kKey + R"(","id":1,"cmd":"x","bytes":"AP8H"})", kKey);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->body), (std::vector<std::uint8_t>{0, 255, 7}));

    auto bare = read_page_call(R"({"key":")" + kKey + R"(","id":2,"cmd":"undo"})", kKey);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(std::get<json>(bare->body), json::object());
}

TEST(InvokeBridgeTest, DropsCallsWithoutTheKeyOrOutOfShape) {
    const std::string cases[] = {
        R"({"id":1,"cmd":"x","args":{}})",                                       // no key
        R"({"key":"0123456789abcdef0123456789abcdee","id":1,"cmd":"x"})",        // another key
        R"({"key":"0123456789abcdef","id":1,"cmd":"x"})",                        // a prefix of it
        R"({"key":")" + kKey + R"(x","id":1,"cmd":"x"})",                        // longer
        R"({"key":1,"id":1,"cmd":"x"})",
        R"({"key":")" + kKey + R"(","cmd":"x"})",                                // no id
        R"({"key":")" + kKey + R"(","id":-1,"cmd":"x"})",
        R"({"key":")" + kKey + R"(","id":1.5,"cmd":"x"})",
        R"({"key":")" + kKey + R"(","id":9007199254740992,"cmd":"x"})",          // beyond 2^53 - 1
        R"({"key":")" + kKey + R"(","id":1,"cmd":5})",
        R"({"key":")" + kKey + R"(","id":1,"cmd":"x","bytes":"A"})",             // not base64
        R"({"key":")" + kKey + R"(","id":1,"cmd":"x","bytes":7})",
        R"(["not", "an", "object"])",
        R"({"key":)",
        "",
    };
    for (const std::string& message : cases) {
        EXPECT_FALSE(read_page_call(message, kKey).has_value()) << message;
    }
}

TEST(InvokeBridgeTest, Base64MatchesTheStandardAlphabet) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\x00\xff\x3e\x3f", 4), "AP8+Pw=="},
    };
    for (const auto& [raw, text] : vectors) {
        EXPECT_EQ(base64_encode(raw), text);
        EXPECT_EQ(base64_decode(text), raw);
    }
    for (const char* bad : {"Zg=", "Z===", "Zm=v", "Zm9v!A==", "=Zm9", "Zg==Zg=="}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
}

TEST(InvokeBridgeTest, AnswersKeepTheirKind) {
    EXPECT_EQ(page_answer(1, ipc::AnswerJson{"{\"a\":1}"}).data, "{\"a\":1}");
    EXPECT_EQ(page_answer(1, ipc::AnswerJson{"null"}).kind, "json");
    const PageAnswer bytes = page_answer(2, ipc::AnswerBytes{{0, 255, 7}});
    EXPECT_EQ(bytes.kind, "bytes");
    EXPECT_EQ(bytes.data, "AP8H");
    const PageAnswer error = page_answer(3, ipc::AnswerError{R"("Command x not found")"});
    EXPECT_EQ(error.kind, "error");
    EXPECT_EQ(error.id, 3u);
}

// The page script itself, run by Node (which builds the page, so it is
// there): what it sends must be what the shell reads, answers and events
// must reach the right promise and listener, and the key must stay hidden.
TEST(InvokeBridgeTest, ThePageScriptTalksTheShellsProtocol) {
    const std::string label = "editor-\"7\"</script>";
    const std::string harness = R"JS(
globalThis.window = globalThis;
const posted = [];
window.webkit = { messageHandlers: { tavik: { postMessage(text) { posted.push(text); } } } };
)JS" + bridge_script(kKey, label) + R"JS(
(async () => {
  const ipc = window.__TAVIK_IPC__;
  const key = )JS" + json(kKey).dump() + R"JS(;
  const shape = {
    label: ipc.label,
    frozen: Object.isFrozen(ipc),
    keyVisible: JSON.stringify(Object.entries(ipc).map(([k, v]) => [k, String(v)])).includes(key),
  };
  try { window.__TAVIK_IPC__ = null; } catch (e) {}
  shape.replaced = window.__TAVIK_IPC__ !== ipc;
  // A second injection keeps the first bridge.
  )JS" + bridge_script("ffffffffffffffffffffffffffffffff", "other") + R"JS(
  shape.kept = window.__TAVIK_IPC__ === ipc;

  const settled = [];
  const calls = [
    ipc.invoke('with_args', { n: 1 }).then(v => settled.push(['with_args', v])),
    ipc.invoke('with_bytes', new Uint8Array([0, 255, 7])).then(v => settled.push(['with_bytes', Array.from(v)])),
    ipc.invoke('without_args').then(v => settled.push(['unexpected', v]), e => settled.push(['without_args', e])),
  ];
  const ids = posted.map(t => JSON.parse(t).id);
  ipc.__answer(ids[2], 'error', '{"code":"Internal","details":"no"}');
  ipc.__answer(ids[1], 'bytes', 'AQID');
  ipc.__answer(ids[0], 'json', '{"ok":true}');
  ipc.__answer(ids[0], 'json', '"a second answer"');
  ipc.__answer(424242, 'json', '1');
  await Promise.all(calls);

  const events = [];
  const stop = ipc.listen('tavik://e', (payload, name) => events.push([name, payload]));
  ipc.__emit('tavik://e', '{"n":1}');
  ipc.__emit('tavik://other', '2');
  stop();
  ipc.__emit('tavik://e', '{"n":3}');
  console.log(JSON.stringify({ shape, posted, settled, events }));
})();
)JS";
    const auto dir = std::filesystem::path(::testing::TempDir());
    const auto script = dir / ("bridge-" + utils::Uuid::v4().to_simple_string() + ".js");
    std::ofstream(script) << harness;
    FILE* node = ::popen(("node " + script.string() + " 2>&1").c_str(), "r");
    ASSERT_NE(node, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, node)) output.append(buffer, n);
    const int status = ::pclose(node);
    std::filesystem::remove(script);
    ASSERT_EQ(status, 0) << output;

    const json result = json::parse(output);
    EXPECT_EQ(result["shape"], json({{"label", label}, {"frozen", true}, {"keyVisible", false},
                                     {"replaced", false}, {"kept", true}}));

    // What the page sent is what the shell reads.
    const auto& posted = result["posted"];
    ASSERT_EQ(posted.size(), 3u);
    std::vector<PageCall> calls;
    for (const auto& text : posted) {
        auto call = read_page_call(text.get<std::string>(), kKey);
        ASSERT_TRUE(call.has_value()) << call.error();
        calls.push_back(std::move(*call));
    }
    EXPECT_EQ(calls[0].command, "with_args");
    EXPECT_EQ(std::get<json>(calls[0].body), json({{"n", 1}}));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(calls[1].body), (std::vector<std::uint8_t>{0, 255, 7}));
    EXPECT_EQ(std::get<json>(calls[2].body), json::object());
    EXPECT_NE(calls[0].id, calls[1].id);

    EXPECT_EQ(result["settled"], json::parse(R"([
        ["without_args", {"code": "Internal", "details": "no"}],
        ["with_bytes", [1, 2, 3]],
        ["with_args", {"ok": true}]])"));
    EXPECT_EQ(result["events"], json::parse(R"([["tavik://e", {"n": 1}]])"));
}

}  // namespace
}  // namespace tavik::platform::bridge
