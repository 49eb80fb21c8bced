// The published-file record, its checks, server URLs and the Project Sync
// rule, as the commands meet them in server answers.

#include "commands/published_file_sync.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::published_files {
namespace {

using Json = nlohmann::json;

const std::string kHash(64, 'a');

Json ready_record() {
    return {{"published_file_id", "pf-1"},  {"project_id", "proj"},        {"owner_team_id", "team-1"},
            {"authority", "team-remote"},   {"transfer_id", "tx-1"},       {"display_name", "clip.mov"},
            {"content_type", "video/quicktime"}, {"content_hash", kHash}, {"size_bytes", 10},
            {"status", "ready"},            {"created_by_user_id", "u-1"}, {"created_at", "t0"},
            {"updated_at", "t1"},           {"verified_at", "t2"},         {"ready_at", "t3"},
            {"trashed_at", nullptr},        {"trashed_by", ""},            {"local_path", nullptr}};
}

constexpr std::array kReady{PublishedFileStatus::ready};

std::string check(const Json& value, std::optional<std::string> expected_id = "pf-1",
                  std::optional<std::string> team = "team-1") {
    auto record = parse_snapshot(value.dump(), "metadata");
    if (!record) return record.error();
    auto ok = validate_snapshot_for_authority(*record, "proj", team, expected_id, kReady);
    return ok ? "ok" : ok.error();
}

Json with(Json record, const std::string& key, Json value) {
    record[key] = std::move(value);
    return record;
}

TEST(PublishedFileRecord, ReadsStrictlyAndWritesAllEighteenKeysInOrder) {
    auto read = parse_snapshot(ready_record().dump(), "metadata");
    ASSERT_TRUE(read) << read.error();
    const auto text = json::to_text(*read);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind(R"({"published_file_id":"pf-1","project_id":"proj","owner_team_id":"team-1",)", 0), 0u);
    EXPECT_NE(text->find(R"("trashed_by":"","local_path":null})"), std::string::npos) << *text;

    Json absent_team = ready_record();
    absent_team.erase("owner_team_id");
    absent_team.erase("trashed_by");
    auto lenient = parse_snapshot(absent_team.dump(), "metadata");
    ASSERT_TRUE(lenient) << lenient.error();
    EXPECT_EQ(lenient->owner_team_id, std::nullopt);
    EXPECT_EQ(lenient->trashed_by, "");
    EXPECT_EQ(*parse_snapshot(with(ready_record(), "owner_team_id", nullptr).dump(), "x"), *lenient);

    for (const auto& broken : {with(ready_record(), "extra", 1), with(ready_record(), "size_bytes", -1),
                               with(ready_record(), "size_bytes", 1.5), with(ready_record(), "trashed_by", nullptr),
                               with(ready_record(), "status", "deleted")}) {
        auto refused = parse_snapshot(broken.dump(), "stage");
        ASSERT_FALSE(refused) << broken.dump();
        EXPECT_EQ(refused.error().rfind("invalid Published File stage response: ", 0), 0u) << refused.error();
    }
    Json missing = ready_record();
    missing.erase("transfer_id");
    EXPECT_FALSE(parse_snapshot(missing.dump(), "stage"));
    // A key given twice refuses the record, though a value tree would keep one.
    std::string repeated = ready_record().dump();
    repeated.insert(1, R"("status":"ready",)");
    const auto twice = parse_snapshot(repeated, "stage");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().rfind("invalid Published File stage response: ", 0), 0u);
    EXPECT_FALSE(parse_snapshot("", "stage"));
}

TEST(PublishedFileRecord, ChecksRunInTheirOrderAgainstTheAuthority) {
    const std::string id512(512, 'x');
    const struct {
        Json record;
        std::string expected;
    } cases[] = {
        {ready_record(), "ok"},
        {with(ready_record(), "published_file_id", id512), "Published File identity mismatch"},
        {with(ready_record(), "published_file_id", id512 + "x"), "Published File ID must be a trimmed safe ID"},
        {with(ready_record(), "transfer_id", "a\tb"), "transfer ID must be a trimmed safe ID"},
        {with(ready_record(), "transfer_id", "a\xC2\x85" "b"), "transfer ID must be a trimmed safe ID"},
        {with(ready_record(), "transfer_id", "a b"), "ok"},
        {with(ready_record(), "created_by_user_id", " u"), "creator user ID must be a trimmed safe ID"},
        {with(ready_record(), "project_id", "other"), "Published File Project or Team identity mismatch"},
        {with(ready_record(), "owner_team_id", nullptr), "Published File Project or Team identity mismatch"},
        {with(ready_record(), "authority", "local"), "Published File authority must be team-remote"},
        // The lifecycle comes before the name, hash and size.
        {with(with(with(ready_record(), "status", "failed"), "display_name", " "), "content_hash", "X"),
         "Published File lifecycle response is out of order"},
        {with(ready_record(), "content_type", " "), "Published File name and content type must be non-blank"},
        {with(ready_record(), "content_hash", std::string(64, 'A')),
         "Published File content hash must be a lowercase SHA-256"},
        {with(ready_record(), "content_hash", std::string(63, 'a')),
         "Published File content hash must be a lowercase SHA-256"},
        {with(ready_record(), "size_bytes", 5368709120ULL), "ok"},
        {with(ready_record(), "size_bytes", 5368709121ULL), "Published File exceeds the 5 GiB transfer limit"},
        {with(ready_record(), "updated_at", " "), "Published File timestamps must be non-blank"},
        {with(ready_record(), "verified_at", ""), "ready Published File requires verification and ready timestamps"},
        {with(ready_record(), "verified_at", " "), "ok"},
        {with(ready_record(), "ready_at", nullptr), "ready Published File requires verification and ready timestamps"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.record), c.expected) << c.record.dump();
    EXPECT_EQ(check(ready_record(), std::nullopt, std::nullopt), "Published File Project or Team identity mismatch");
    EXPECT_EQ(check(ready_record(), "pf-2"), "Published File identity mismatch");
    auto record = parse_snapshot(ready_record().dump(), "x");
    EXPECT_EQ(validate_snapshot_for_authority(*record, "proj", "team-1", std::nullopt, {}).error(),
              "Published File lifecycle response is out of order");
}

TEST(PublishedFileRecord, SafeIdsAreTrimmedBoundedAndFreeOfControls) {
    const std::pair<std::string, bool> cases[] = {
        {"a/b?c#d", true}, {"", false},           {" a", false},  {"a ", false},         {"a\xE2\x80\x83", false},
        {"a\x7F", false},  {"a\xC2\x9F" "b", false}, {"a\xC2\xA0" "b", true}, {std::string(512, 'z'), true},
        {std::string(513, 'z'), false},
    };
    for (const auto& [id, safe] : cases) {
        const auto checked = validate_safe_id(id, "transfer ID");
        EXPECT_EQ(checked.has_value(), safe) << id;
        if (!checked) {
            EXPECT_EQ(checked.error(), "transfer ID must be a trimmed safe ID");
        }
    }
}

// What Node's WHATWG URL makes of a server URL, trailing "/" cut, or null
// when it is not a usable server; computed when node is installed.
std::optional<std::string> node_normalised(const std::string& url) {
    const std::string script =
        "try{const u=new URL(process.argv[1]);"
        "const ok=(u.protocol==='https:'||u.protocol==='http:')&&!u.username&&!u.password&&"
        "!process.argv[1].includes('?')&&!process.argv[1].includes('#');"
        "console.log(ok?u.href.replace(/\\/+$/,''):'!')}catch(e){console.log('!')}";
    const std::string command = "node -e \"" + script + "\" '" + url + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    char buffer[512] = {};
    if (fgets(buffer, sizeof buffer, pipe.get()) == nullptr) return std::nullopt;
    std::string out(buffer);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(PublishedFileServers, NormalisedAsWhatwgUrlsWithoutCredentialsQueryOrFragment) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://API.Example.com/", "https://api.example.com"},
        {"https://api.example.com:443//", "https://api.example.com"},
        {"http://127.0.0.1:8080/base/", "http://127.0.0.1:8080/base"},
        {"https://user@api.example.com", "!"},
        {"https://api.example.com/?", "!"},
        {"https://api.example.com/#", "!"},
        {"ftp://api.example.com", "!"},
        {"api.example.com", "!"},
    };
    const bool have_node = node_normalised("https://a.example/").value_or("") == "https://a.example";
    for (const auto& [url, expected] : cases) {
        const auto normalised = normalize_server(url);
        EXPECT_EQ(normalised ? *normalised : "!", expected) << url;
        if (!normalised) {
            EXPECT_EQ(normalised.error(), "Invalid Published File server URL");
        }
        if (have_node) {
            EXPECT_EQ(node_normalised(url), expected) << url;
        }
    }
}

TEST(PublishedFileServers, OnlyTheProjectSyncAccountAndServerCarryPublishedFiles) {
    const auto policy = [](std::optional<std::string> account, std::optional<std::string> server, std::string a,
                           std::string s) {
        const auto checked = validate_sync_policy(account, server, a, s);
        return checked ? std::string("ok") : checked.error();
    };
    EXPECT_EQ(policy(std::nullopt, "https://s", "u", "https://s"), "Published Files require Project Sync");
    EXPECT_EQ(policy("u", std::nullopt, "u", "https://s"), "Published Files have no Project Sync server");
    EXPECT_EQ(policy("u", "https://S/", "u", "https://s"), "ok");
    EXPECT_EQ(policy("u", "https://s", "u", "https://t"), "Published File account or server does not match Project Sync");
    EXPECT_EQ(policy("u", "not a url", "u", "https://s"), "Invalid Published File server URL");
    // An account mismatch is told without looking at the URLs.
    EXPECT_EQ(policy("u", "not a url", "v", "https://s"), "Published File account or server does not match Project Sync");
}

}  // namespace
}  // namespace tavik::commands::published_files
