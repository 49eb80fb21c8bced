#pragma once
// The Dreamina account profile name, checked before it reaches the tool's
// command line or names a state folder.

#include <compare>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tavik::mcp_connector {

// 1 to 128 ASCII letters, digits, "-" or "_", starting with a letter or a
// digit; otherwise "invalid Dreamina account profile".
std::expected<void, std::string> validate_profile(std::string_view name);

// A Dreamina profile and the state folder it lives in: what one stdio child
// serves. Made only through `make`, so its name has passed the check.
class ProfileLocation {
public:
    static std::expected<ProfileLocation, std::string> make(std::string profile, std::filesystem::path state_dir);

    const std::string& profile() const { return profile_; }
    const std::filesystem::path& state_dir() const { return state_dir_; }

    bool operator==(const ProfileLocation&) const = default;
    auto operator<=>(const ProfileLocation&) const = default;

private:
    ProfileLocation(std::string profile, std::filesystem::path state_dir)
        : profile_(std::move(profile)), state_dir_(std::move(state_dir)) {}
    std::string profile_;
    std::filesystem::path state_dir_;
};

}  // namespace tavik::mcp_connector
