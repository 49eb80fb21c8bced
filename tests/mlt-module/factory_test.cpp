#include "mlt-module/support/mlt_env.hpp"
#include "service_inits.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tavik::module::test {
namespace {

const std::set<std::string> kProducers = {"tavik.rgba", "tavik.frames"};
const std::set<std::string> kLinks = {"tavik.posterize_time"};
const std::set<std::string> kTransitions = {"tavik.adjustment", "tavik.transition", "tavik.audio_crossfade"};
const std::set<std::string> kFilters = {
    "tavik.color_basic", "tavik.color_key", "tavik.color_pass", "tavik.channel_mixer", "tavik.cineon",
    "tavik.timecode", "tavik.lens_flare", "tavik.four_color_gradient", "tavik.ultra_key",
    "tavik.warp_stabilizer", "tavik.background_normalize", "tavik.corner_pin", "tavik.basic_3d",
    "tavik.drop_shadow", "tavik.lighting_effects", "tavik.magnify", "tavik.mirror", "tavik.wave",
    "tavik.track_matte", "tavik.display_transform", "tavik.find_edges", "tavik.working_space",
    "tavik.color_tone", "tavik.color_wheels", "tavik.creative", "tavik.gaussian_blur", "tavik.lut",
    "tavik.rgb_curves", "tavik.hue_sat_curves", "tavik.hsl_secondary", "tavik.vignette", "tavik.mosaic",
    "tavik.orientation", "tavik.posterize", "tavik.block_dissolve", "tavik.grain", "tavik.glow",
    "tavik.sharpen", "tavik.levels", "tavik.primaries", "tavik.tint", "tavik.adjustment_source",
    "tavik.adjustment_mix", "tavik.audio_meter", "tavik.subtitle_feed", "tavik.audio_fade", "tavik.pitch",
    "rbpitch", "tavik.de_noise", "tavik.de_esser"};
const std::set<std::string> kWithoutMetadata = {"tavik.rgba", "tavik.frames", "tavik.adjustment_source",
                                                "tavik.adjustment"};

std::set<std::string> ours(mlt_properties listing) {
    std::set<std::string> names;
    for (int i = 0; i < mlt_properties_count(listing); ++i) {
        std::string name = mlt_properties_get_name(listing, i);
        if (name.starts_with("tavik.") || name == "rbpitch") {
            names.insert(name);
        }
    }
    return names;
}

TEST(ModuleRegistration, RepositoryListsTheFiftySixServicesByType) {
    mlt_repository repository = mlt_repository_for_tests();
    ASSERT_NE(repository, nullptr);
    EXPECT_EQ(ours(mlt_repository_producers(repository)), kProducers);
    EXPECT_EQ(ours(mlt_repository_filters(repository)), kFilters);
    EXPECT_EQ(ours(mlt_repository_links(repository)), kLinks);
    EXPECT_EQ(ours(mlt_repository_transitions(repository)), kTransitions);
    EXPECT_EQ(kProducers.size() + kFilters.size() + kLinks.size() + kTransitions.size(), 56u);
}

// Every listed parameter has a name and a type, and a default the service
// sets at creation is the one the metadata gives.
void expect_parameters_match_service(mlt_properties metadata, mlt_properties service, const std::string& name) {
    auto parameters = static_cast<mlt_properties>(mlt_properties_get_data(metadata, "parameters", nullptr));
    if (parameters == nullptr) {
        return;
    }
    for (int i = 0; i < mlt_properties_count(parameters); ++i) {
        auto parameter = static_cast<mlt_properties>(mlt_properties_get_data_at(parameters, i, nullptr));
        ASSERT_NE(parameter, nullptr) << name << " parameter " << i;
        const char* identifier = mlt_properties_get(parameter, "identifier");
        ASSERT_NE(identifier, nullptr) << name << " parameter " << i;
        EXPECT_NE(mlt_properties_get(parameter, "type"), nullptr) << name << " " << identifier;
        const char* listed = mlt_properties_get(parameter, "default");
        const char* actual = mlt_properties_get(service, identifier);
        if (listed != nullptr && actual != nullptr) {
            EXPECT_DOUBLE_EQ(std::strtod(actual, nullptr), std::strtod(listed, nullptr)) << name << " " << identifier;
        }
    }
}

TEST(ModuleRegistration, EveryServiceIsCreatedAndMetadataParsesWhereRegistered) {
    mlt_repository repository = mlt_repository_for_tests();
    mlt_profile profile = make_profile(64, 48);
    const std::pair<mlt_service_type, const std::set<std::string>*> groups[] = {
        {mlt_service_producer_type, &kProducers},
        {mlt_service_filter_type, &kFilters},
        {mlt_service_link_type, &kLinks},
        {mlt_service_transition_type, &kTransitions},
    };
    int with_metadata = 0;
    for (const auto& [type, names] : groups) {
        for (const std::string& name : *names) {
            // The producers need an argument: an asset to load, a key to hand on.
            const std::string asset = (scratch_dir() / "one_pixel.tavik").string();
            if (name == "tavik.rgba") {
                const unsigned char bytes[20] = {'T', 'A', 'V', 'K', 'R', 'G', 'B', 'A', 1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4};
                FILE* file = std::fopen(asset.c_str(), "wb");
                ASSERT_NE(file, nullptr);
                std::fwrite(bytes, 1, sizeof bytes, file);
                std::fclose(file);
            }
            const char* argument = name == "tavik.rgba" ? asset.c_str() : name == "tavik.frames" ? "key" : nullptr;
            auto* service = static_cast<mlt_service>(
                mlt_repository_create(repository, profile, type, name.c_str(), argument));
            EXPECT_NE(service, nullptr) << name;
            mlt_properties metadata = mlt_repository_metadata(repository, type, name.c_str());
            if (kWithoutMetadata.contains(name)) {
                mlt_service_close(service);
                EXPECT_EQ(metadata, nullptr) << name;
                continue;
            }
            if (metadata != nullptr && service != nullptr) {
                expect_parameters_match_service(metadata, MLT_SERVICE_PROPERTIES(service), name);
            }
            mlt_service_close(service);
            ASSERT_NE(metadata, nullptr) << name;
            ++with_metadata;
            const char* identifier = mlt_properties_get(metadata, "identifier");
            ASSERT_NE(identifier, nullptr) << name;
            // rbpitch takes the name of MLT's pitch filter but is ours.
            const std::string expected = name == "rbpitch" ? "tavik.pitch" : name;
            EXPECT_EQ(std::string(identifier), expected);
        }
    }
    EXPECT_EQ(with_metadata, 52);
    mlt_profile_close(profile);
}

TEST(ModuleRegistration, MetadataFileChoice) {
    mlt_repository_for_tests();
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "tavik.mosaic"},
        {"tavik.mosaic", "tavik.mosaic"},
        {"something.else", "tavik.mosaic"},
        {"rbpitch", "tavik.pitch"},
        {"tavik.adjustment_mix", "tavik.adjustment_mix"},
        {"tavik.adjustment_source", "tavik.adjustment_mix"},
        {"tavik.grain", "tavik.grain"},
        {"tavik.posterize_time", "tavik.posterize_time"},
        {"tavik.transition", "tavik.transition"},
    };
    for (const auto& [name, identifier] : cases) {
        mlt_properties metadata = tavik_metadata(mlt_service_filter_type, name, nullptr);
        ASSERT_NE(metadata, nullptr) << (name ? name : "(null)");
        EXPECT_STREQ(mlt_properties_get(metadata, "identifier"), identifier);
        mlt_properties_close(metadata);
    }
}

TEST(ModuleRegistration, OverlongDataPathYieldsNoMetadata) {
    mlt_repository_for_tests();
    const std::string saved = mlt_environment("MLT_DATA");
    // "/tavik/filter_levels.yml" is 24 bytes: a path of exactly 1024 bytes.
    mlt_environment_set("MLT_DATA", std::string(1000, 'd').c_str());
    EXPECT_EQ(tavik_metadata(mlt_service_filter_type, "tavik.levels", nullptr), nullptr);
    mlt_environment_set("MLT_DATA", std::string(999, 'd').c_str());
    mlt_properties shorter = tavik_metadata(mlt_service_filter_type, "tavik.levels", nullptr);
    mlt_environment_set("MLT_DATA", saved.c_str());
    // One byte shorter is attempted (and finds no file), it is not refused.
    if (shorter != nullptr) {
        EXPECT_EQ(mlt_properties_get(shorter, "identifier"), nullptr);
        mlt_properties_close(shorter);
    }
}

// Registration runs once per process, so each value of the switch is read
// by a fresh run of this program that reports through its exit status.
TEST(ModuleRegistrationChild, ReportsHooks) {
    if (std::getenv("TAVIK_TEST_REPORT_HOOKS") == nullptr) {
        GTEST_SKIP() << "run by CompositeDeferSwitchOnlyForExactlyZero";
    }
    ASSERT_NE(mlt_repository_for_tests(), nullptr);
    std::_Exit(10 + tavik_transition_hooks_installed());
}

int hooks_installed_with_defer(const char* value) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("TAVIK_TEST_REPORT_HOOKS", "1", 1);
        if (value != nullptr) {
            setenv("TAVIK_COMPOSITE_DEFER", value, 1);
        } else {
            unsetenv("TAVIK_COMPOSITE_DEFER");
        }
        execl("/proc/self/exe", "mlt_module_tests", "--gtest_filter=ModuleRegistrationChild.ReportsHooks",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -1;
}

TEST(ModuleRegistration, CompositeDeferSwitchOnlyForExactlyZero) {
    EXPECT_EQ(hooks_installed_with_defer(nullptr), 1);
    EXPECT_EQ(hooks_installed_with_defer("0"), 0);
    EXPECT_EQ(hooks_installed_with_defer("00"), 1);
    EXPECT_EQ(hooks_installed_with_defer("0 "), 1);
    EXPECT_EQ(hooks_installed_with_defer("1"), 1);
}

TEST(ModuleRegistration, MeltQueryListsAndParsesOurServices) {
    const std::string env = std::string(TAVIK_PEER_ENV) + "MLT_REPOSITORY='" + TAVIK_MLT_REPOSITORY + "' MLT_DATA='" +
                            TAVIK_MLT_DATA + "' ";
    const auto filters = run_command(env + "melt -query filters 2>/dev/null");
    ASSERT_EQ(filters.status, 0);
    for (const char* name : {"tavik.levels", "tavik.mosaic", "rbpitch", "tavik.adjustment_source"}) {
        EXPECT_NE(filters.output.find(std::string("- ") + name + "\n"), std::string::npos) << name;
    }
    const auto mosaic = run_command(env + "melt -query filter=tavik.mosaic 2>/dev/null");
    EXPECT_NE(mosaic.output.find("identifier: tavik.mosaic"), std::string::npos) << mosaic.output;
    const auto pitch = run_command(env + "melt -query filter=rbpitch 2>/dev/null");
    EXPECT_NE(pitch.output.find("identifier: tavik.pitch"), std::string::npos) << pitch.output;
    const auto transitions = run_command(env + "melt -query transition=tavik.transition 2>/dev/null");
    EXPECT_NE(transitions.output.find("identifier: tavik.transition"), std::string::npos);
    EXPECT_NE(transitions.output.find("identifier: blend_mode"), std::string::npos) << transitions.output;
    const auto adjustment = run_command(env + "melt -query filter=tavik.adjustment_mix 2>/dev/null");
    EXPECT_NE(adjustment.output.find("identifier: mask_reference_width"), std::string::npos) << adjustment.output;
}

} // namespace
} // namespace tavik::module::test
