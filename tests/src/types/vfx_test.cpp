// Staged visual-effect previews: reading against the reference table, the
// date-times against GNU date, ids, the mask value, equality and debug text.

#include "types/vfx.hpp"

#include <gtest/gtest.h>

#include "record_gen.hpp"
#include "record_table.hpp"
#include "support/shell_command.hpp"

namespace tavik::types {
namespace {

using testing::outcomes_of;

TEST(VfxPreviewRecords, MatchReferenceTable) {
    const std::map<std::string, testing::Outcomes> types{
        {"VfxPreview", outcomes_of<VfxPreview>()},
        {"VfxPreviewStatus", outcomes_of<VfxPreviewStatus>()},
    };
    EXPECT_GT(testing::check_table("vfx_cases.jsonl", types), 0u);
}

VfxPreview staged() {
    VfxPreview p;
    p.id = *utils::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c0");
    p.sequence_id = p.clip_id = p.preview_track_id = p.source_clip_id = p.source_track_id = p.media_id = p.id;
    p.prompt = "make it snow";
    p.model = "m-1";
    p.staged_at = json::UtcDateTime{std::chrono::seconds{1'800'000'000}};
    return p;
}

std::string written_time(const std::string& input) {
    std::string json = *json::to_text(staged());
    const std::string staged_text = *json::to_text(staged().staged_at);
    json.replace(json.find(staged_text), staged_text.size(), "\"" + input + "\"");
    auto back = json::from_text<VfxPreview>(json);
    if (!back) return "error: " + back.error().to_string();
    return *json::to_text(back->staged_at);
}

// GNU date converts the offset and prints nine fraction digits; the record
// writes the fewest exact digits of 0, 3, 6 or 9.
TEST(VfxPreviewRecords, DateTimesAgreeWithGnuDate) {
    const char* inputs[] = {
        "2026-12-17T22:10:00+02:00",       "2026-12-17T22:10:01.5Z",        "2026-12-17 22:10:01.250-05:30",
        "2026-12-17t00:00:59.123456+00:00", "2026-12-17T00:00:59.000001Z",   "2026-12-17T23:59:59.123456789+14:00",
        "2024-02-29T12:00:00.1-12:00",      "2026-01-01T00:00:00.000000000Z",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        std::string gnu_input = input;
        if (gnu_input[10] == 't') gnu_input[10] = 'T';
        const auto gnu = test::shell_output("date -u -d " + test::shell_quote(gnu_input) + " +%Y-%m-%dT%H:%M:%S.%NZ");
        ASSERT_TRUE(gnu);
        std::string expected = gnu->substr(0, gnu->find('\n'));
        // Drop the nine digits down to 6, 3 or none while they end in zeros.
        const std::size_t dot = expected.find('.');
        std::string fraction = expected.substr(dot + 1, 9);
        while (!fraction.empty() && fraction.ends_with("000")) fraction.resize(fraction.size() - 3);
        expected = expected.substr(0, dot) + (fraction.empty() ? "" : "." + fraction) + "Z";
        EXPECT_EQ(written_time(input), "\"" + expected + "\"");
    }
    EXPECT_EQ(written_time("2026-12-17x22:10:00Z"), "error: input contains invalid characters at line 1 column 440");
}

TEST(VfxPreviewRecords, IdsInEveryAcceptedForm) {
    const std::string forms[] = {
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
    };
    for (const std::string& form : forms) {
        auto p = json::from_value<VfxPreview>([&] {
            nlohmann::json tree = *json::to_value(staged());
            tree["media_id"] = form;
            return tree;
        }());
        ASSERT_TRUE(p) << form << ": " << p.error().to_string();
        EXPECT_EQ(json::to_value(p->media_id)->get<std::string>(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    }
}

TEST(VfxPreviewRecords, AbsentFieldsAreLeftOutAndTheMaskIsKeptAsGiven) {
    VfxPreview p = staged();
    EXPECT_EQ(*json::to_text(p),
              R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c0","sequence_id":"67e55044-10b1-426f-9247-bb680e5fe0c0",)"
              R"("clip_id":"67e55044-10b1-426f-9247-bb680e5fe0c0","preview_track_id":"67e55044-10b1-426f-9247-bb680e5fe0c0",)"
              R"("source_clip_id":"67e55044-10b1-426f-9247-bb680e5fe0c0","source_track_id":"67e55044-10b1-426f-9247-bb680e5fe0c0",)"
              R"("media_id":"67e55044-10b1-426f-9247-bb680e5fe0c0","prompt":"make it snow","model":"m-1",)"
              R"("staged_at":"2027-01-15T08:00:00Z","status":"staged"})");
    p.mask = *json::parse_value(R"({"b":{"y":1,"x":[3,1,2]},"a":null})");
    p.task_id = "";
    p.decided_at = p.staged_at + std::chrono::nanoseconds{1};
    const std::string text = *json::to_pretty_text(p);
    EXPECT_NE(text.find("\"mask\": {\n    \"a\": null,\n    \"b\": {\n      \"x\": [\n        3,\n        1,"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"decided_at\": \"2027-01-15T08:00:00.000000001Z\""), std::string::npos);
    const auto back = json::from_text<VfxPreview>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
    EXPECT_EQ(*json::from_value<VfxPreview>(*json::to_value(p)), p);

    p.mask = nullptr;
    EXPECT_EQ(json::to_text(p)->find("\"mask\""), std::string::npos) << "no null is written";
    EXPECT_FALSE(json::to_value(p)->contains("mask"));
}

// The mask comes from the agent: its nesting is bounded like any outside text.
TEST(VfxPreviewRecords, DeeplyNestedMaskIsRefused) {
    std::string json = *json::to_text(staged());
    json.insert(json.size() - 1, ",\"mask\":" + std::string(100'000, '[') + std::string(100'000, ']'));
    const auto p = json::from_text<VfxPreview>(json);
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().to_string().find("recursion limit exceeded"), std::string::npos);
}

// Any JSON value the agent may send: nested objects and arrays, texts,
// numbers and booleans.
nlohmann::json random_value(testing::Gen& gen, int depth) {
    int kind = depth > 2 ? gen.pick(4) : gen.pick(6);
    if (depth == 0 && kind == 3) kind = 5;  // a bare null stands for no mask at the top
    switch (kind) {
        case 0: return gen.make<std::string>();
        case 1: return gen.make<double>();
        case 2: return gen.coin();
        case 3: return nullptr;
        case 4: {
            nlohmann::json array = nlohmann::json::array();
            for (int i = gen.pick(3); i > 0; --i) array.push_back(random_value(gen, depth + 1));
            return array;
        }
        default: {
            nlohmann::json object = nlohmann::json::object();
            for (int i = gen.pick(3); i > 0; --i) object["k" + std::to_string(gen.pick(9))] = random_value(gen, depth + 1);
            return object;
        }
    }
}

json::UtcDateTime random_time(testing::Gen& gen) {
    static constexpr std::int64_t kSteps[] = {1'000'000'000, 1'000'000, 1'000, 1};
    const std::int64_t seconds = 1'000'000'000 + gen.pick(1'000'000'000);
    return json::UtcDateTime{std::chrono::nanoseconds{seconds * 1'000'000'000 + gen.pick(1000) * kSteps[gen.pick(4)]}};
}

TEST(VfxPreviewRecords, RoundTripsOfGeneratedRecords) {
    testing::Gen gen(111);
    for (int i = 0; i < 200; ++i) {
        VfxPreview p;
        for (utils::Uuid* id : {&p.id, &p.sequence_id, &p.clip_id, &p.preview_track_id, &p.source_clip_id,
                                &p.source_track_id, &p.media_id}) {
            *id = utils::Uuid::v4();
        }
        gen.make(p.prompt);
        if (gen.coin()) p.mask = random_value(gen, 0);
        gen.make(p.model);
        gen.make(p.task_id);
        p.staged_at = random_time(gen);
        p.status = static_cast<VfxPreviewStatus>(gen.pick(3));
        if (gen.coin()) p.decided_at = random_time(gen);
        testing::expect_round_trip(p);
        testing::expect_round_trip(std::vector<VfxPreview>{p, p});
        if (HasFailure()) return;
    }
}

TEST(VfxPreviewRecords, Equality) {
    const VfxPreview a = staged();
    VfxPreview b = a;
    b.mask = nlohmann::json::object();
    EXPECT_NE(a, b) << "absent and an empty object";
    VfxPreview c = a;
    c.mask = nlohmann::json::array({1, 2});
    b.mask = nlohmann::json::array({2, 1});
    EXPECT_NE(b, c) << "array order counts";
    VfxPreview d = a;
    d.staged_at += std::chrono::nanoseconds{1};
    EXPECT_NE(a, d);
    VfxPreview e = a;
    e.status = VfxPreviewStatus::Approved;
    EXPECT_NE(a, e);
    EXPECT_EQ(std::vector<VfxPreview>({a, a}), std::vector<VfxPreview>({a, a}));
    EXPECT_NE(std::vector<VfxPreview>({a, e}), std::vector<VfxPreview>({e, a}));
}

TEST(VfxPreviewRecords, StatusNamesAndDebugText) {
    EXPECT_EQ(display_name(VfxPreviewStatus::Staged), "Staged");
    EXPECT_EQ(display_name(VfxPreviewStatus::Approved), "Approved");
    EXPECT_EQ(display_name(VfxPreviewStatus::Rejected), "Rejected");
    VfxPreview p = staged();
    p.task_id = "t\"1";
    EXPECT_EQ(to_debug_string(p),
              "VfxPreview { id: 67e55044-10b1-426f-9247-bb680e5fe0c0, sequence_id: 67e55044-10b1-426f-9247-bb680e5fe0c0, "
              "clip_id: 67e55044-10b1-426f-9247-bb680e5fe0c0, preview_track_id: 67e55044-10b1-426f-9247-bb680e5fe0c0, "
              "source_clip_id: 67e55044-10b1-426f-9247-bb680e5fe0c0, source_track_id: 67e55044-10b1-426f-9247-bb680e5fe0c0, "
              "media_id: 67e55044-10b1-426f-9247-bb680e5fe0c0, prompt: \"make it snow\", mask: None, model: \"m-1\", "
              "task_id: Some(\"t\\\"1\"), staged_at: 2027-01-15T08:00:00Z, status: Staged, decided_at: None }");
}

}  // namespace
}  // namespace tavik::types
