#pragma once
// One render into several files through MLT's multi consumer, each target
// with its own options and, when sized, its own MLT profile file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavik-mlt/timeline/export/consumer.hpp"
#include "tavik-mlt/timeline/profile.hpp"

namespace tavik::mlt::timeline {

// Output `index` of the multi consumer: properties are "{index}.{name}".
class NestedOutput final : public ConsumerSink {
public:
    NestedOutput(OwnedConsumer& multi, std::uint64_t index) : multi_(&multi), index_(index) {}
    std::expected<void, MltError> set(std::string_view name, std::string_view text) override;
    std::expected<void, MltError> set_int(std::string_view name, std::int32_t value) override;

private:
    OwnedConsumer* multi_;
    std::uint64_t index_;
};

// Where the profile files of multi-target exports are made: a private
// folder (0700) the application names at start-up, under its runtime
// folder. Until then these exports fail.
void set_export_profile_folder(std::filesystem::path folder);

// The profile file of each sized target (none for the others), deleted when
// the list is dropped. Files are made with mkstemp in the private folder.
class TargetProfiles {
public:
    static std::expected<TargetProfiles, MltError> write(const SequenceProfile& profile,
                                                         const std::vector<ExportTarget>& targets);
    TargetProfiles(TargetProfiles&& other) noexcept : files_(std::move(other.files_)) { other.files_.clear(); }
    TargetProfiles& operator=(TargetProfiles&&) = delete;
    TargetProfiles(const TargetProfiles&) = delete;
    ~TargetProfiles();

    const std::vector<std::optional<std::filesystem::path>>& files() const { return files_; }

private:
    TargetProfiles() = default;
    std::vector<std::optional<std::filesystem::path>> files_;
};

namespace multi {

// Each target's options, then: no frame range or subtitles, even sizes of
// at least 2x2, one shared channel count. Answers that count (2 when none
// is set).
std::expected<std::uint32_t, MltError> validate_targets(const CompiledTimeline& timeline,
                                                        const std::vector<ExportTarget>& targets);

// The profile text of a sized target.
std::string profile_text(const SequenceProfile& profile, ExportSize size);

}  // namespace multi

}  // namespace tavik::mlt::timeline
