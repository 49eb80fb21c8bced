// The records both programs exchange: their readers' fault texts, the
// array form, the single-key project reference, `parameters`, admission and
// the method errors' wire form.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tavik-control/admit.hpp"
#include "tavik-control/control_error.hpp"
#include "tavik-control/parameters.hpp"
#include "tavik-control/wire.hpp"

namespace tavik::control {
namespace {

nlohmann::json parsed(std::string_view text) { return nlohmann::json::parse(text); }

template <class T>
std::string fault_of(std::string_view text) {
    auto read = json::from_value<T>(parsed(text));
    return read ? std::string("(read)") : read.error().to_string();
}

TEST(ControlWireRecords, ReadsRequestsInBothForms) {
    auto start = json::from_value<SessionStart>(parsed(R"({"project": {"new": {"name": "Trailer"}}, "purpose": "cut"})"));
    ASSERT_TRUE(start) << start.error().to_string();
    EXPECT_EQ(start->project, (ProjectRef{NewProject{"Trailer", {}, {}, {}}}));
    EXPECT_EQ(start->purpose, "cut");

    auto fps_null = json::from_value<ProjectRef>(parsed(R"({"new": {"name": "A", "fps": null, "width": 1920}})"));
    ASSERT_TRUE(fps_null);
    EXPECT_EQ(*fps_null, (ProjectRef{NewProject{"A", 1920u, {}, {}}}));

    auto by_path = json::from_value<SessionStart>(parsed(R"([{"path": "/p"}, "fix", "ignored?"])"));
    EXPECT_FALSE(by_path);

    auto end = json::from_value<SessionEnd>(parsed(R"(["s1", "done"])"));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (SessionEnd{"s1", "done"}));

    auto answer = json::from_value<CardAnswer>(parsed(R"({"session_id": "s", "card": "c", "approve": true, "x": 1})"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (CardAnswer{"s", "c", true}));
}

TEST(ControlWireRecords, RefusalsQuoteTheReadersTexts) {
    struct Case {
        std::string text;
        std::string fault;
    } cases[] = {
        {R"({"session_id": "s1"})", "missing field `summary`"},
        {"null", "invalid type: null, expected struct SessionEnd"},
        {R"(["s1"])", "invalid length 1, expected struct SessionEnd with 2 elements"},
        {R"(["s1", "a", "b"])", "invalid length 3, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fault_of<SessionEnd>(c.text), c.fault) << c.text;
    }
    // Read from text (the two files), a key given twice is refused.
    auto twice = json::from_text<Endpoint>(R"({"port": 1, "port": 2, "token": "t", "pid": 2, "version": "v"})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(), "duplicate field `port`");
    EXPECT_EQ(fault_of<SessionStart>("[]"), "invalid length 0, expected struct SessionStart with 2 elements");
    EXPECT_EQ(fault_of<NewProject>("[]"), "invalid length 0, expected struct NewProject with 4 elements");
    EXPECT_EQ(fault_of<Endpoint>("[]"), "invalid length 0, expected struct Endpoint with 4 elements");
    EXPECT_EQ(fault_of<Preference>("[]"), "invalid length 0, expected struct Preference with 1 element");
    EXPECT_NE(fault_of<CardAnswer>(R"({"session_id": "s", "card": "c", "approve": "true"})").find("invalid type"),
              std::string::npos);
    EXPECT_NE(fault_of<SessionStart>("null").find("struct SessionStart"), std::string::npos);
}

TEST(ControlWireRecords, ProjectRefHoldsExactlyOneKnownKey) {
    EXPECT_EQ(fault_of<ProjectRef>(R"({"id": "x", "path": "/p"})"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(fault_of<ProjectRef>("{}"), "invalid value: map, expected map with a single key");
    EXPECT_NE(fault_of<ProjectRef>(R"({"id": 5})").find("invalid type"), std::string::npos);
    EXPECT_NE(fault_of<ProjectRef>(R"("id")").find("invalid type"), std::string::npos);
    EXPECT_EQ(fault_of<ProjectRef>(R"({"name": "x"})"), "unknown variant `name`, expected one of `id`, `path`, `new`");
    // Inside a request, the reference's fault is the request's fault.
    EXPECT_EQ(fault_of<SessionStart>(R"({"project": {}, "purpose": "p"})"),
              "invalid value: map, expected map with a single key");

    const ProjectRef by_id{ProjectRef::Id{"p1"}};
    auto written = json::to_value(SessionStart{by_id, "go"});
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, parsed(R"({"project": {"id": "p1"}, "purpose": "go"})"));
    auto back = json::from_value<SessionStart>(*written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->project, by_id);
    auto new_written = json::to_text(ProjectRef{NewProject{"N", {}, 720u, {}}});
    ASSERT_TRUE(new_written);
    EXPECT_EQ(*new_written, R"({"new":{"height":720,"name":"N"}})");
}

TEST(ControlWireRecords, ApplicationRecordsWriteTheirKeys) {
    auto bare = json::to_text(ProjectEntry{{}, "Film", "/f", "2026-01-01T00:00:00+00:00", true, {}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, R"({"name":"Film","folder":"/f","last_opened":"2026-01-01T00:00:00+00:00","available":true})");
    auto held = json::to_text(OpenBy::session("s9"));
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, R"({"by":"session","session_id":"s9"})");
    auto status = json::to_value(Status{"0.80.0", 42, {}});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->dump(), R"({"pid":42,"sessions":[],"version":"0.80.0"})");
    EXPECT_EQ(fault_of<Endpoint>(R"({"port": 1, "token": "t", "pid": 2})"), "missing field `version`");
    EXPECT_NE(fault_of<Endpoint>(R"({"port": 70000, "token": "t", "pid": 2, "version": "v"})"), "(read)");
}

TEST(ControlParameters, ListsRequiredNamesFirst) {
    struct Case {
        std::string schema;
        std::optional<std::string> line;
    } cases[] = {
        {R"({"properties": {"b": {}, "a": {}, "c": {}}, "required": ["c"]})", "c (required), a, b"},
        {R"({"properties": {}})", std::nullopt},
        {R"({"required": ["x"]})", std::nullopt},
        {R"({"properties": {}, "required": ["x"]})", "x (required)"},
        {R"({"properties": {"a": {}}, "required": [3, "a"]})", "a (required)"},
        {R"({"properties": [1], "required": ["x"]})", std::nullopt},
        {R"({"properties": {"z": {}, "y": {}}, "required": "z"})", "y, z"},
    };
    for (const auto& c : cases) EXPECT_EQ(parameters(parsed(c.schema)), c.line) << c.schema;
}

TEST(ControlAdmission, RefusesInOrder) {
    const std::string token(64, 'a');
    const std::string bearer = "Bearer " + token;
    struct Case {
        std::optional<std::string> host, origin, authorization;
        Admission outcome;
    } cases[] = {
        {"127.0.0.1:4000", {}, bearer, Admission::Admitted},
        {"localhost:4000", {}, bearer, Admission::Admitted},
        {"127.0.0.1:4000", "null", bearer, Admission::BrowserOrigin},
        {{}, "http://x", {}, Admission::BrowserOrigin},
        {{}, {}, bearer, Admission::ForeignHost},
        {"127.0.0.1", {}, bearer, Admission::ForeignHost},
        {"LOCALHOST:4000", {}, bearer, Admission::ForeignHost},
        {"[::1]:4000", {}, bearer, Admission::ForeignHost},
        {"127.0.0.1:4001", {}, bearer, Admission::ForeignHost},
        {"127.0.0.1:4000", {}, {}, Admission::MissingToken},
        {"127.0.0.1:4000", {}, "bearer " + token, Admission::MissingToken},
        {"127.0.0.1:4000", {}, "Bearer", Admission::MissingToken},
        {"127.0.0.1:4000", {}, "Bearer ", Admission::WrongToken},
        {"127.0.0.1:4000", {}, bearer + "a", Admission::WrongToken},
        {"127.0.0.1:4000", {}, "Bearer " + std::string(63, 'a') + "b", Admission::WrongToken},
        {"127.0.0.1:4000", {}, "Bearer  " + token, Admission::WrongToken},
    };
    for (const auto& c : cases) {
        const auto opt = [](const std::optional<std::string>& s) {
            return s ? std::optional<std::string_view>(*s) : std::nullopt;
        };
        EXPECT_EQ(admit(opt(c.host), opt(c.origin), opt(c.authorization), 4000, token), c.outcome)
            << c.host.value_or("-") << " " << c.authorization.value_or("-");
    }
    EXPECT_EQ(admission_status(Admission::BrowserOrigin), 403);
    EXPECT_EQ(admission_status(Admission::WrongToken), 401);
    EXPECT_EQ(admission_reason(Admission::ForeignHost), "foreign_host");
}

TEST(ControlAdmission, TokensAreTwoFreshUuids) {
    const std::string a = new_token();
    const std::string b = new_token();
    ASSERT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a[12], '4');  // version nibble of each half
    EXPECT_EQ(a[44], '4');
}

TEST(ControlErrors, WireFormAlwaysCarriesTheHint) {
    EXPECT_EQ(ControlError::make(-32000, "m", "").to_wire().dump(),
              R"({"code":-32000,"data":{"hint":""},"message":"m"})");
    auto end = json::from_value<SessionEnd>(parsed(R"({"session_id": "s1"})"));
    ASSERT_FALSE(end);
    const ControlError params = ControlError::params(end.error());
    EXPECT_EQ(params, ControlError::make(-32602, "invalid params: missing field `summary`", "tavik --help"));
    EXPECT_EQ(ControlError::unknown_method("").message, "unknown method ");
    EXPECT_EQ(ControlError::unknown_method("x").code, -32601);
}

}  // namespace
}  // namespace tavik::control
