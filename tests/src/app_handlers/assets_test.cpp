#include "app_handlers/assets.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/app_config.hpp"
#include "app_handlers/csp.hpp"

namespace tavik::app_handlers {

// The table tools/embed_assets made of tests/data/app_handlers/web.
const AssetTable& fixture_asset_table();

namespace {

namespace fs = std::filesystem;

const fs::path kWeb = fs::path(TAVIK_TEST_DATA_DIR) / "app_handlers" / "web";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

std::string text_of(const ServedAsset& served) {
    return {served.bytes.begin(), served.bytes.end()};
}

// python3 as the oracle for CSP hash sources.
std::string python_hash_source(const std::string& text) {
    const fs::path file = fs::path(::testing::TempDir()) /
                          ("csp-hash-" + std::to_string(::getpid()) + "-" +
                           std::to_string(std::hash<std::string>{}(text)) + ".txt");
    std::ofstream(file, std::ios::binary) << text;
    const std::string command = "python3 -c \"import sys,hashlib,base64;"
                                "print(base64.b64encode(hashlib.sha256(open(sys.argv[1],'rb').read())"
                                ".digest()).decode())\" " + file.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[128] = {};
    const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    fs::remove(file);
    std::string digest = read ? line : "";
    if (!digest.empty() && digest.back() == '\n') {
        digest.pop_back();
    }
    return "'sha256-" + digest + "'";
}

std::vector<std::string> sources_of(const std::string& policy, std::string_view directive) {
    const auto parsed = ContentSecurityPolicy::parse(policy);
    const auto* found = parsed.find(directive);
    return found == nullptr ? std::vector<std::string>{} : found->sources;
}

class FixtureAssets : public ::testing::Test {
protected:
    EmbeddedAssets assets_{fixture_asset_table()};
    std::string policy_{app_config().security.csp};

    ServedAsset serve(std::string_view path) const {
        auto served = serve_asset(assets_, path, policy_);
        EXPECT_TRUE(served.has_value()) << path;
        return served.value_or(ServedAsset{});
    }
};

TEST_F(FixtureAssets, TableHoldsEveryFileCompressedAndSorted) {
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(kWeb)) {
        if (entry.is_regular_file()) {
            on_disk.insert("/" + entry.path().lexically_relative(kWeb).generic_string());
        }
    }
    std::vector<std::string> keys;
    for (const AssetEntry& entry : assets_.entries()) {
        keys.emplace_back(entry.key);
        const auto bytes = assets_.get(entry.key);
        ASSERT_TRUE(bytes.has_value()) << entry.key;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), read_file(kWeb / entry.key.substr(1)))
            << entry.key;
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), on_disk);
    EXPECT_FALSE(assets_.get("/nothing.js").has_value());
    EXPECT_FALSE(assets_.get("index.html").has_value());  // keys keep their leading "/"
}

TEST_F(FixtureAssets, ResolvesPathsWithRouteFallback) {
    struct Case {
        std::string_view request;
        std::string_view key;
        std::string_view mime;
    };
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
        {"/about", "/about.html", "text/html"},          // path + ".html"
        {"/docs", "/docs/index.html", "text/html"},      // path + "/index.html"
        {"/docs/", "/docs/index.html", "text/html"},     // one trailing "/" dropped
        {"/editor/timeline/42", "/index.html", "text/html"},  // a route of the page
        {"/assets/", "/index.html", "text/html"},
        {"/assets/missing-00000000.js", "/index.html", "text/html"},
        {"/assets/hello%20world.txt", "/assets/hello world.txt", "text/plain"},
        {"/assets/caf%C3%A9.txt", "/assets/caf\xC3\xA9.txt", "text/plain"},
        {"/assets/caf%c3%a9.txt", "/assets/caf\xC3\xA9.txt", "text/plain"},
        {"/assets/%FF.txt", "/index.html", "text/html"},  // invalid UTF-8 is replaced, not refused
        {"/assets/100%zz.txt", "/index.html", "text/html"},
        {"/assets/app-AbCd1234.js", "/assets/app-AbCd1234.js", "text/javascript"},
        {"/assets/app-AbCd1234.css", "/assets/app-AbCd1234.css", "text/css"},
        {"/assets/data.json", "/assets/data.json", "application/json"},
        {"/assets/mark-00000000.svg", "/assets/mark-00000000.svg", "image/svg+xml"},
        {"/assets/LICENSE", "/assets/LICENSE", "application/octet-stream"},
        {"/../index.html", "/index.html", "text/html"},
    };
    for (const Case& c : cases) {
        const ServedAsset served = serve(c.request);
        EXPECT_EQ(served.key, c.key) << c.request;
        EXPECT_EQ(served.mime_type, c.mime) << c.request;
        // Only pages carry a policy.
        EXPECT_EQ(served.content_security_policy.has_value(), std::string_view(served.key).ends_with(".html"))
            << c.request;
    }
}

TEST_F(FixtureAssets, PagePolicyHasFreshNoncesThenHashes) {
    const ServedAsset first = serve("/");
    const ServedAsset second = serve("/");
    ASSERT_TRUE(first.content_security_policy && second.content_security_policy);
    const std::string page = text_of(first);
    EXPECT_EQ(page.find(kScriptNoncePlaceholder), std::string::npos);
    EXPECT_EQ(page.find(kStyleNoncePlaceholder), std::string::npos);

    // Two script placeholders and one style placeholder, each its own nonce.
    const std::regex nonce_attr(R"re(nonce="([0-9]+)")re");
    std::vector<std::string> nonces;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), nonce_attr); it != std::sregex_iterator(); ++it) {
        nonces.push_back((*it)[1]);
    }
    ASSERT_EQ(nonces.size(), 3u);
    EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), 3u);
    EXPECT_NE(text_of(first), text_of(second));  // fresh per request

    // Inline element texts, hashed by the oracle.
    const std::string inline_script = "window.fixtureInline = 1;";
    const std::string inline_style = "body { margin: 0; }";
    const std::string js_hashes[] = {
        python_hash_source(read_file(kWeb / "assets" / "app-AbCd1234.js")),
        python_hash_source(read_file(kWeb / "assets" / "worker-Xy_9-z00.js")),
    };
    const std::vector<std::string> script_src{
        "'self'", "'nonce-" + nonces[0] + "'", "'nonce-" + nonces[1] + "'",
        js_hashes[0], js_hashes[1], python_hash_source(inline_script)};
    EXPECT_EQ(sources_of(*first.content_security_policy, "script-src"), script_src);
    const std::vector<std::string> style_src{"'self'", "'unsafe-inline'", "'nonce-" + nonces[2] + "'",
                                             python_hash_source(inline_style)};
    EXPECT_EQ(sources_of(*first.content_security_policy, "style-src"), style_src);
    // The other directives are the configured ones, unchanged.
    EXPECT_EQ(sources_of(*first.content_security_policy, "img-src"), sources_of(policy_, "img-src"));
    EXPECT_EQ(sources_of(*first.content_security_policy, "base-uri"), std::vector<std::string>{"'none'"});
}

TEST_F(FixtureAssets, PageWithoutPlaceholdersGetsTheScriptHashesOnly) {
    const ServedAsset about = serve("/about.html");
    ASSERT_TRUE(about.content_security_policy.has_value());
    EXPECT_EQ(text_of(about), read_file(kWeb / "about.html"));
    EXPECT_EQ(sources_of(*about.content_security_policy, "script-src").size(), 1u + 2u);
    EXPECT_EQ(sources_of(*about.content_security_policy, "style-src"), sources_of(policy_, "style-src"));
}

TEST(EmbeddedAssetsTable, CorruptEntryCountsAsMissing) {
    const auto fixture = fixture_asset_table();
    // A copy of the fixture whose "/about.html" does not decompress.
    std::vector<AssetEntry> entries(fixture.entries.begin(), fixture.entries.end());
    for (AssetEntry& entry : entries) {
        if (entry.key == "/about.html") {
            entry.compressed = "not a brotli stream";
        }
        if (entry.key == "/docs/index.html") {
            entry.compressed = entry.compressed.substr(0, entry.compressed.size() / 2);  // truncated
        }
    }
    const AssetTable table{entries, fixture.script_hashes, fixture.page_hashes};
    const EmbeddedAssets assets(table);
    EXPECT_FALSE(assets.get("/about.html").has_value());
    EXPECT_FALSE(assets.get("/docs/index.html").has_value());
    const auto served = serve_asset(assets, "/about.html", "script-src 'self'");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(serve_asset(assets, "/docs", "")->key, "/index.html");
}

TEST(EmbeddedAssetsTable, NothingToServeWithoutThePage) {
    static const AssetTable empty{};
    EXPECT_FALSE(serve_asset(EmbeddedAssets(empty), "/", "").has_value());
}

TEST(BrotliDecompress, RefusesIncompleteStreams) {
    const auto fixture = EmbeddedAssets(fixture_asset_table());
    const AssetEntry* entry = fixture.find("/index.html");
    ASSERT_NE(entry, nullptr);
    const std::string whole(entry->compressed);
    EXPECT_TRUE(brotli_decompress(whole).has_value());
    EXPECT_FALSE(brotli_decompress("").has_value());
    EXPECT_FALSE(brotli_decompress(whole.substr(0, whole.size() - 1)).has_value());
    EXPECT_FALSE(brotli_decompress(whole + "trailing").has_value());
}

// The program's own page, as built by Vite and embedded by the build.
TEST(CompiledInPage, ServesThePageWithAHashForEveryScript) {
    const auto served = serve_asset("/");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->mime_type, "text/html");
    ASSERT_TRUE(served->content_security_policy.has_value());

    const EmbeddedAssets assets(embedded_asset_table());
    std::vector<std::string> expected_hashes;
    bool has_script = false;
    for (const AssetEntry& entry : assets.entries()) {
        if (entry.key.ends_with(".js")) {
            has_script = true;
            const auto bytes = assets.get(entry.key);
            ASSERT_TRUE(bytes.has_value());
            expected_hashes.push_back(python_hash_source({bytes->begin(), bytes->end()}));
            const auto script = serve_asset(entry.key);
            ASSERT_TRUE(script.has_value());
            EXPECT_EQ(script->mime_type, "text/javascript") << entry.key;
            EXPECT_FALSE(script->content_security_policy.has_value()) << entry.key;
        }
    }
    ASSERT_TRUE(has_script);
    const auto script_src = sources_of(*served->content_security_policy, "script-src");
    ASSERT_FALSE(script_src.empty());
    EXPECT_EQ(script_src.front(), "'self'");
    // After 'self' come the page's nonces, then every script's hash in table order.
    std::size_t first_hash = 1;
    while (first_hash < script_src.size() && script_src[first_hash].starts_with("'nonce-")) {
        ++first_hash;
    }
    EXPECT_GE(first_hash, 2u) << "the page's script element carries a nonce";
    EXPECT_EQ(std::vector<std::string>(script_src.begin() + static_cast<std::ptrdiff_t>(first_hash), script_src.end()),
              expected_hashes);
    EXPECT_EQ(serve_asset("/favicon.ico")->mime_type, "image/vnd.microsoft.icon");
}

}  // namespace
}  // namespace tavik::app_handlers
