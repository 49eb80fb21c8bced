// The small account-service records: preferences, onboarding progress,
// consents, node names, sequence clocks, system notices, release notes,
// notifications and the overlay split.
#include <gtest/gtest.h>

#include "support/json_round_trip.hpp"

#include "server/consents.hpp"
#include "server/node_names.hpp"
#include "server/notices.hpp"
#include "server/notifications.hpp"
#include "server/overlay_split.hpp"
#include "server/preferences.hpp"

namespace tavik::server {
namespace {

template <class T>
bool reads(std::string_view text) {
    return json::from_text<T>(text).has_value();
}

TEST(AccountRecords, PreferencesAndProgressPassThrough) {
    EXPECT_EQ(test::json_round_trip<AccountPreferences>(R"({"preferences":{"b":[1,null,{"x":{}}],"a":null},"more":1})"),
              R"({"preferences":{"a":null,"b":[1,null,{"x":{}}]}})");
    EXPECT_FALSE(reads<AccountPreferences>(R"({})"));
    EXPECT_EQ(test::json_round_trip<OnboardingProgress>(R"({"agent_requested":true,"generated":false})"),
              R"({"generated":false,"agent_requested":true})");
    EXPECT_FALSE(reads<OnboardingProgress>(R"({"generated":true})"));
    EXPECT_FALSE(reads<OnboardingProgress>(R"({"generated":true,"agent_requested":true,"generated":false})"));
}

TEST(AccountRecords, ConsentsKeepTheirCamelCaseKeys) {
    auto from_array = json::from_value<ConsentRecord>(nlohmann::json::array({"tos", "3", "ko", "text"}));
    ASSERT_TRUE(from_array);
    EXPECT_EQ(*json::to_text(*from_array), R"({"consentType":"tos","docVersion":"3","locale":"ko","shownText":"text"})");
    EXPECT_TRUE(json::from_value<ConsentRecord>(
        nlohmann::json{{"consentType", ""}, {"docVersion", ""}, {"locale", ""}, {"shownText", ""}}));
    EXPECT_FALSE(json::from_value<ConsentRecord>(
        nlohmann::json{{"consentType", "a"}, {"docVersion", 3}, {"locale", ""}, {"shownText", ""}}));
    EXPECT_FALSE(json::from_value<ConsentRecord>(nlohmann::json::array({"a", "b", "c"})));
    EXPECT_EQ(test::json_round_trip<ConsentTypes>(R"({"types":[],"extra":true})"), R"({"types":[]})");
    EXPECT_FALSE(reads<ConsentTypes>(R"({"kinds":[]})"));
}

TEST(AccountRecords, NodeNamesAndSequenceClocks) {
    EXPECT_EQ(json::from_text<NodeNameResponse>(R"({"name":"Intro","score":1})")->name, "Intro");
    EXPECT_EQ(json::from_text<NodeNameResponse>(R"(["Intro"])")->name, "Intro");
    EXPECT_FALSE(reads<NodeNameResponse>(R"({"title":"x"})"));

    auto max = json::from_value<TimelineSequenceClocks>(
        nlohmann::json::parse(R"({"revision":18446744073709551615,"sequences":{"s1":2}})"));
    ASSERT_TRUE(max);
    EXPECT_EQ(max->revision, 18446744073709551615ull);
    auto array = json::from_value<TimelineSequenceClocks>(nlohmann::json::parse(R"([0,{}])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, TimelineSequenceClocks{});
    for (const char* bad : {R"({"revision":-1,"sequences":{}})", R"({"revision":1.5,"sequences":{}})",
                            R"({"revision":1,"sequences":{"s":"2"}})", R"([1])"}) {
        EXPECT_FALSE(json::from_value<TimelineSequenceClocks>(nlohmann::json::parse(bad))) << bad;
    }
    auto scalar = json::from_value<TimelineSequenceClocks>(nlohmann::json("x"));
    ASSERT_FALSE(scalar);
    EXPECT_NE(scalar.error().to_string().find("struct TimelineSequenceClocks"), std::string::npos);
}

TEST(AccountRecords, SystemNoticesFailAsAWhole) {
    const std::string notice =
        R"({"id":"n1","title":"T","body":"B","severity":"critical","dismissible":true,"published_at":"2026-01-01","future":1})";
    EXPECT_EQ(test::json_round_trip<SystemNoticesResponse>(R"({"notices":[)" + notice + "]}"),
              R"({"notices":[{"id":"n1","title":"T","body":"B","severity":"critical","dismissible":true,)"
              R"("published_at":"2026-01-01","action":null}]})");
    EXPECT_EQ(test::json_round_trip<SystemNoticesResponse>(R"({"notices":[]})"), R"({"notices":[]})");
    EXPECT_FALSE(reads<SystemNoticesResponse>(R"({})"));
    const auto with = [&](std::string_view from, std::string_view to) {
        std::string changed = notice;
        changed.replace(changed.find(from), from.size(), to);
        return R"({"notices":[)" + changed + "]}";
    };
    EXPECT_FALSE(reads<SystemNoticesResponse>(with("\"critical\"", "\"Critical\"")));
    EXPECT_FALSE(reads<SystemNoticesResponse>(with("true", "\"true\"")));
    EXPECT_FALSE(reads<SystemNoticesResponse>(with("\"future\":1", "\"action\":{\"label\":\"Go\"}")));
    EXPECT_EQ(test::json_round_trip<SystemNoticesResponse>(with("\"future\":1", "\"action\":{\"label\":\"Go\",\"url\":\"u\",\"x\":0}")),
              R"({"notices":[{"id":"n1","title":"T","body":"B","severity":"critical","dismissible":true,)"
              R"("published_at":"2026-01-01","action":{"label":"Go","url":"u"}}]})");
    auto unknown = json::from_text<SystemNoticesResponse>(with("\"critical\"", "\"error\""));
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().to_string().find("unknown variant `error`, expected one of `info`, `warning`, `critical`"),
              std::string::npos)
        << unknown.error().to_string();
}

TEST(AccountRecords, ReleaseNotesNeedTheCamelCaseLocaleMap) {
    EXPECT_EQ(test::json_round_trip<DesktopReleaseNotes>(R"({"version":"0.80.0","notes":"n","notesByLocale":{}})"),
              R"({"version":"0.80.0","notes":"n","notesByLocale":{}})");
    EXPECT_EQ(test::json_round_trip<DesktopReleaseNotes>(R"({"version":"1","notes":"n","notesByLocale":{"ko":"a","ko":"b"}})"),
              R"({"version":"1","notes":"n","notesByLocale":{"ko":"b"}})");
    EXPECT_FALSE(reads<DesktopReleaseNotes>(R"({"version":"1","notes":"n","notes_by_locale":{}})"));
}

TEST(AccountRecords, NotificationsFillAbsentValuesWithNull) {
    EXPECT_EQ(test::json_round_trip<NotificationInbox>("{}"), R"({"items":[],"unread_count":0,"next_cursor":null})");
    EXPECT_EQ(test::json_round_trip<NotificationInbox>(
                  R"({"items":[{"id":"1","kind":"k","created_at":"t"}],"unread_count":-3,"next_cursor":"c"})"),
              R"({"items":[{"id":"1","kind":"k","payload":null,"created_at":"t","read_at":null}],"unread_count":-3,)"
              R"("next_cursor":"c"})");
    for (const char* bad : {R"({"items":[{"kind":"k","created_at":"t"}]})", R"({"items":[{"id":1,"kind":"k","created_at":"t"}]})",
                            R"({"items":[{"id":"1","created_at":"t"}]})", R"({"items":[{"id":"1","kind":"k"}]})"}) {
        EXPECT_FALSE(reads<NotificationInbox>(bad)) << bad;
    }
    EXPECT_EQ(test::json_round_trip<NotificationUnread>("{}"), R"({"unread_count":0})");
}

TEST(AccountRecords, OverlaySplitDefaultsAndOmissions) {
    EXPECT_EQ(test::json_round_trip<OverlaySplitRequest>(R"({"prompt":"p","task":"t","lang":"en"})"),
              R"({"prompt":"p","task":"t","lang":"en"})");
    EXPECT_EQ(test::json_round_trip<OverlaySplitRequest>(R"({"fps":30,"duration_tc":"00:00:05:00","prompt":"p","task":"t","lang":"en"})"),
              R"({"prompt":"p","task":"t","lang":"en","duration_tc":"00:00:05:00","fps":30})");
    EXPECT_FALSE(reads<OverlaySplitRequest>(R"({"prompt":"p","task":"t","lang":"en","fps":-1})"));
    EXPECT_EQ(test::json_round_trip<OverlaySplitResult>(R"({"has_overlay":true,"background_prompt":"b"})"),
              R"({"has_overlay":true,"background_prompt":"b","overlays":[],"kept_in_scene_text":[],"confidence":0.0,)"
              R"("rationale":""})");
    EXPECT_FALSE(reads<OverlaySplitResult>(R"({"has_overlay":true})"));
}

}  // namespace
}  // namespace tavik::server
