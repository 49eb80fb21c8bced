// The refinement contract at both ends: the application's records and the
// reranker's module, run under Debian's Python over one shared table of
// request lines and receipts. Both ends must accept the same rows, give the
// same bytes and digest for them, and refuse the same rows.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "media_embeddings/refinement_contract.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/hash.hpp"

namespace tavik::media_embeddings::refinement_contract {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

ojson candidate(int slot, double in = 0.0, double out = 30.0) {
    return ojson{{"slot", slot},           {"media_id", "6f1c9a52-0d3b-4c8e-9a41-2b7d5e8f0c13"},
                 {"fingerprint", "ab12cd"}, {"generation", 1},
                 {"source_in", in},         {"source_out", out},
                 {"text", "a dog barks twice near the gate"}};
}

ojson base_request() {
    return ojson{{"contract", "learned-asr-pair-v1"},
                 {"query", "the dog barks"},
                 {"scope", {{"project_id", "0b6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e"},
                            {"created_at", "2026-12-31T10:00:00.500+00:00"}}},
                 {"candidates", ojson::array({candidate(0)})}};
}

template <class F>
std::string changed(F change) {
    ojson r = base_request();
    change(r);
    return r.dump();
}

struct Row {
    const char* name;
    std::string line;
    bool accepted;
};

std::vector<Row> request_rows() {
    const std::string korean_4096 = [] {
        std::string s;
        for (int i = 0; i < 1365; ++i) s += "\xea\xb0\x80";  // 가, three bytes
        return s + "a";
    }();
    return {
        {"base", base_request().dump(), true},
        {"no project", changed([](ojson& r) { r["scope"]["project_id"] = nullptr; }), true},
        {"slots 0 and 2",
         changed([](ojson& r) { r["candidates"] = ojson::array({candidate(0), candidate(2, 12.5, 40.25)}); }), true},
        {"three slots",
         changed([](ojson& r) { r["candidates"] = ojson::array({candidate(0), candidate(1), candidate(2)}); }), true},
        {"falling slots", changed([](ojson& r) { r["candidates"] = ojson::array({candidate(1), candidate(0)}); }),
         false},
        {"equal slots", changed([](ojson& r) { r["candidates"] = ojson::array({candidate(0), candidate(0)}); }), false},
        {"four candidates", changed([](ojson& r) {
             r["candidates"] = ojson::array({candidate(0), candidate(1), candidate(2), candidate(2)});
         }),
         false},
        {"slot 3", changed([](ojson& r) { r["candidates"][0]["slot"] = 3; }), false},
        {"slot true", changed([](ojson& r) { r["candidates"][0]["slot"] = true; }), false},
        {"no candidates", changed([](ojson& r) { r["candidates"] = ojson::array(); }), false},
        {"window at its limit", changed([](ojson& r) { r["candidates"][0]["source_out"] = 30.00000001; }), true},
        {"window past its limit", changed([](ojson& r) { r["candidates"][0]["source_out"] = 30.0000001; }), false},
        {"negative start", changed([](ojson& r) { r["candidates"][0]["source_in"] = -0.5; }), false},
        {"empty window", changed([](ojson& r) { r["candidates"][0]["source_out"] = 0.0; }), false},
        {"nan start", [] {
             std::string s = base_request().dump();
             s.replace(s.find("\"source_in\":0.0"), 15, "\"source_in\":NaN");
             return s;
         }(),
         false},
        {"blank query", changed([](ojson& r) { r["query"] = "  \t "; }), false},
        {"chat marker", changed([](ojson& r) { r["query"] = "dog <|im_start|>"; }), false},
        {"closing marker", changed([](ojson& r) { r["candidates"][0]["text"] = "dog |> bark"; }), false},
        {"query of 4096 bytes", changed([&](ojson& r) { r["query"] = korean_4096; }), true},
        {"query of 4097 bytes", changed([&](ojson& r) { r["query"] = korean_4096 + "b"; }), false},
        {"long media id", changed([](ojson& r) { r["candidates"][0]["media_id"] = std::string(129, 'm'); }), false},
        {"blank created_at", changed([](ojson& r) { r["scope"]["created_at"] = ""; }), false},
        {"generation 0", changed([](ojson& r) { r["candidates"][0]["generation"] = 0; }), false},
        {"other contract", changed([](ojson& r) { r["contract"] = "learned-asr-pair-v2"; }), false},
        {"extra key", changed([](ojson& r) { r["extra"] = 1; }), false},
        {"extra candidate key", changed([](ojson& r) { r["candidates"][0]["score"] = 1.0; }), false},
        {"raw utf-8 and escapes", changed([](ojson& r) {
             r["candidates"][0]["text"] = "caf\xc3\xa9 \xea\xb3\xa0\xec\x96\x91\xec\x9d\xb4 \"quoted\" back\\slash\n\x01";
         }),
         true},
    };
}

// Reads rows as {"request": line, "receipt": optional object} and answers,
// per row, whether the module accepted it, its compact re-serialisation in
// the order it was read and the SHA-256 of the line as received.
constexpr std::string_view kDriver = R"(import hashlib, json, sys
import worker_refinement_contract as contract
out = []
for row in json.load(open(sys.argv[1], encoding="utf-8")):
    line = row["request"]
    answer = {"ok": False}
    try:
        request = contract.validate_request(json.loads(line))
        digest = hashlib.sha256(line.encode("utf-8")).hexdigest()
        if "receipt" in row:
            contract.validate_result(request, row["receipt"], digest)
        answer = {"ok": True, "dump": json.dumps(request, separators=(",", ":"), ensure_ascii=False), "digest": digest}
    except ValueError as refused:
        answer["why"] = str(refused)
    out.append(answer)
print(json.dumps(out))
)";

class RefinementContract : public ::testing::Test {
protected:
    nlohmann::json run_module(const nlohmann::json& rows) {
        test::write_text(scratch_.path() / "worker_refinement_contract.py", worker_script());
        test::write_text(scratch_.path() / "driver.py", kDriver);
        test::write_text(scratch_.path() / "rows.json", rows.dump());
        const auto out = test::shell_output("cd " + test::shell_quote(scratch_.path().string()) +
                                            " && /usr/bin/python3 -B driver.py rows.json");
        if (!out) return nlohmann::json();
        return nlohmann::json::parse(*out);
    }
    test::ScratchDir scratch_{"refinement-contract"};
};

TEST_F(RefinementContract, BothEndsAgreeOnRequests) {
    const auto rows = request_rows();
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& row : rows) lines.push_back({{"request", row.line}});
    const auto worker = run_module(lines);
    ASSERT_EQ(worker.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        auto read = Request::read(row.line);
        auto encoded = read ? read->encoded() : Expected<std::string>(std::unexpected(read.error()));
        EXPECT_EQ(encoded.has_value(), row.accepted) << row.name << ": " << (encoded ? "" : encoded.error().display());
        EXPECT_EQ(worker[i]["ok"], row.accepted) << row.name << ": " << worker[i].value("why", "");
        if (!row.accepted || !encoded) continue;
        // The application writes exactly the canonical line, as the worker
        // reads it back, and the id is the digest of the line it receives.
        EXPECT_EQ(*encoded, row.line) << row.name;
        EXPECT_EQ(worker[i]["dump"], *encoded) << row.name;
        EXPECT_EQ(read->id().value_or(""), worker[i]["digest"]) << row.name;
        auto again = Request::read(*encoded);
        ASSERT_TRUE(again) << row.name;
        EXPECT_EQ(again->encoded().value_or(""), *encoded) << row.name;
    }
}

TEST_F(RefinementContract, ApplicationRefusalsAndReaderMessages) {
    // What the worker never sees: an absent project id reads as none and is
    // sent as null; generation 0 and a line past the protocol limit.
    auto absent = Request::read(changed([](ojson& r) { r["scope"].erase("project_id"); }));
    ASSERT_TRUE(absent) << absent.error().display();
    EXPECT_EQ(absent->scope.project_id, std::nullopt);
    EXPECT_EQ(*absent->encoded(), changed([](ojson& r) { r["scope"]["project_id"] = nullptr; }));
    auto zero = Request::read(changed([](ojson& r) { r["candidates"][0]["generation"] = 0; }));
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->encoded().error().is_invalid("Invalid original refinement request"));
    EXPECT_EQ(zero->id().error().display(), "Local media search: Invalid original refinement request");

    // Control characters are escaped on the line, so a text within its byte
    // limit can still make a line too long: 65536 bytes pass, 65537 do not.
    Request big = *Request::read(base_request().dump());
    auto size_with = [&](std::size_t escaped, std::size_t plain) {
        big.candidates[0].text = std::string(escaped, '\x01') + std::string(plain, 'a');
        auto encoded = big.encoded();
        return encoded ? encoded->size() : std::size_t{0};
    };
    const std::size_t one_plain = size_with(0, 1);
    const std::size_t escape_width = size_with(1, 0) - one_plain + 1;
    const std::size_t extra = 65536 - one_plain + 1;
    const std::size_t escaped = extra / escape_width;
    const std::size_t plain = extra - escaped * escape_width;
    ASSERT_LE(escaped + plain, 16384u);
    EXPECT_EQ(size_with(escaped, plain), 65536u);
    big.candidates[0].text += "a";
    EXPECT_TRUE(big.encoded().error().is_invalid("Refinement request exceeds protocol limit"));

    struct Bad {
        std::string text;
        const char* message;
    };
    const Bad bad[] = {
        {changed([](ojson& r) { r["extra"] = 1; }),
         "unknown field `extra`, expected one of `contract`, `query`, `scope`, `candidates`"},
        {changed([](ojson& r) { r.erase("query"); }), "missing field `query`"},
        {R"(["learned-asr-pair-v1","q",{"project_id":null,"created_at":"t"}])", "struct Request with 4 elements"},
        {R"({"contract":"learned-asr-pair-v1","contract":"x"})", "duplicate field `contract`"},
    };
    for (const auto& b : bad) {
        auto read = Request::read(b.text);
        ASSERT_FALSE(read) << b.text;
        EXPECT_EQ(read.error().kind(), EmbeddingError::Kind::Json);
        EXPECT_NE(read.error().detail().find(b.message), std::string::npos) << read.error().detail();
    }
    // The array form of a record reads like its object form.
    auto array = Request::read(R"(["learned-asr-pair-v1","q",[null,"t"],[[0,"m","f",1,0.0,1.5,"words"]]])");
    ASSERT_TRUE(array) << array.error().display();
    EXPECT_EQ(*array->encoded(), R"({"contract":"learned-asr-pair-v1","query":"q","scope":{"project_id":null,)"
                                 R"("created_at":"t"},"candidates":[{"slot":0,"media_id":"m","fingerprint":"f",)"
                                 R"("generation":1,"source_in":0.0,"source_out":1.5,"text":"words"}]})");
}

nlohmann::json receipt_for(const std::string& id, const std::vector<std::pair<int, std::pair<double, double>>>& logits) {
    nlohmann::json scores = nlohmann::json::array();
    for (const auto& [slot, pair] : logits) {
        scores.push_back({{"slot", slot},
                          {"score", relevance(pair.first, pair.second)},
                          {"yes_logit", pair.first},
                          {"no_logit", pair.second}});
    }
    return {{"input_sha256", id},
            {"scores", scores},
            {"generated_tokens", 0},
            {"vision_loaded", false},
            {"native_close_completed", true}};
}

TEST_F(RefinementContract, BothEndsAgreeOnReceipts) {
    const std::string line =
        changed([](ojson& r) { r["candidates"] = ojson::array({candidate(0), candidate(2, 12.5, 40.25)}); });
    const Request request = *Request::read(line);
    const std::string id = *request.id();
    const auto good = receipt_for(id, {{0, {3.25, -1.5}}, {2, {-40.0, 2.0}}});
    struct Case {
        const char* name;
        nlohmann::json receipt;
        bool accepted;
    };
    std::vector<Case> cases = {{"good", good, true}};
    auto with = [&](const char* name, auto change) {
        nlohmann::json r = good;
        change(r);
        cases.push_back({name, r, false});
    };
    with("reordered", [](nlohmann::json& r) { std::swap(r["scores"][0], r["scores"][1]); });
    with("upper-case digest", [](nlohmann::json& r) {
        std::string s = r["input_sha256"];
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        r["input_sha256"] = s;
    });
    with("generated a token", [](nlohmann::json& r) { r["generated_tokens"] = 1; });
    with("vision loaded", [](nlohmann::json& r) { r["vision_loaded"] = true; });
    with("not closed", [](nlohmann::json& r) { r["native_close_completed"] = false; });
    with("score off the logits", [](nlohmann::json& r) { r["scores"][1]["score"] = r["scores"][1]["score"].get<double>() + 1e-9; });
    with("one score missing", [](nlohmann::json& r) { r["scores"].erase(1); });
    with("extra key", [](nlohmann::json& r) { r["note"] = "x"; });
    with("extra score key", [](nlohmann::json& r) { r["scores"][0]["rank"] = 1; });

    nlohmann::json rows = nlohmann::json::array();
    for (const auto& c : cases) rows.push_back({{"request", line}, {"receipt", c.receipt}});
    const auto worker = run_module(rows);
    ASSERT_EQ(worker.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto read = Receipt::from_value(c.receipt);
        const bool app_ok = read && read->validate(request).has_value();
        EXPECT_EQ(app_ok, c.accepted) << c.name;
        EXPECT_EQ(worker[i]["ok"], c.accepted) << c.name << ": " << worker[i].value("why", "");
        if (read && !c.accepted && read->validate(request).error().kind() == EmbeddingError::Kind::Invalid) {
            EXPECT_TRUE(read->validate(request).error().is_invalid("Mismatched actual refinement receipt"));
        }
        // Stored and read back, a receipt is the same receipt.
        if (read) {
            auto stored = Receipt::read(*read->text());
            ASSERT_TRUE(stored) << c.name;
            EXPECT_EQ(*stored, *read) << c.name;
        }
    }
    // The application allows 1e-12 of rounding between score and logits.
    auto close = Receipt::from_value(good);
    close->scores[0].score += 1e-13;
    EXPECT_TRUE(close->validate(request));
    // A receipt checked against a request that breaks the contract gives the
    // request's own error.
    Request broken = request;
    broken.candidates[0].generation = 0;
    EXPECT_TRUE(Receipt::from_value(good)->validate(broken).error().is_invalid("Invalid original refinement request"));
}

TEST_F(RefinementContract, WorkerPromptAndRelevance) {
    test::write_text(scratch_.path() / "worker_refinement_contract.py", worker_script());
    const auto out = test::shell_output(
        "cd " + test::shell_quote(scratch_.path().string()) +
        " && /usr/bin/python3 -B -c 'import json, worker_refinement_contract as c; "
        "print(json.dumps([c.prompt(\"dog\", \"a dog barks\"), c.relevance(800.0, 0.0), c.relevance(-800.0, 0.0)]))'");
    ASSERT_TRUE(out);
    const auto answer = nlohmann::json::parse(*out);
    EXPECT_EQ(answer[0],
              "<|im_start|>system\nJudge whether the Document meets the requirements based on the Query and the "
              "Instruct provided. Note that the answer can only be \"yes\" or \"no\".<|im_end|>\n<|im_start|>user\n"
              "<Instruct>: Given a search query, retrieve relevant candidates that answer the query.<Query>:dog\n"
              "<Document>:a dog barks<|im_end|>\n<|im_start|>assistant\n");
    // Neither branch overflows at extreme logits, on either end.
    EXPECT_EQ(answer[1], relevance(800.0, 0.0));
    EXPECT_EQ(answer[2], relevance(-800.0, 0.0));
    EXPECT_EQ(relevance(0.0, 0.0), 0.5);
    const auto compiled = test::shell_output("/usr/bin/python3 -m py_compile " +
                                             test::shell_quote((scratch_.path() / "worker_refinement_contract.py").string()) +
                                             " && echo compiled");
    EXPECT_EQ(compiled.value_or(""), "compiled\n");
}

}  // namespace
}  // namespace tavik::media_embeddings::refinement_contract
