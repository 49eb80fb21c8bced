// Copying a graphic's outside files into its folder: one run per document,
// strict (every reference must be copied) or lenient (what cannot be copied
// keeps its link).

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "graphic_template.hpp"
#include "graphic_template_local.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace tavik::graphic_template {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLicensesFile = "vendor/licenses.json";
// An earlier licenses.json larger than this is not read (and is replaced).
constexpr std::uintmax_t kLicensesReadLimit = 16u << 20;

// Two runs over one folder would each read licenses.json, merge their own
// entries and write it back, and the later write would drop the earlier
// run's entries. Runs over one folder (its canonical path) take turns.
class FolderLocks {
public:
    std::shared_ptr<std::mutex> lock_for(const fs::path& folder) {
        std::error_code error;
        fs::path key = fs::weakly_canonical(fs::absolute(folder, error), error);
        if (error) key = normalized(fs::absolute(folder));
        std::lock_guard hold(mutex_);
        auto& slot = locks_[key.native()];
        if (auto live = slot.lock()) return live;
        std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
        auto fresh = std::make_shared<std::mutex>();
        locks_[key.native()] = fresh;
        return fresh;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

FolderLocks& folder_locks() {
    static auto* locks = new FolderLocks;  // never destroyed: runs may outlive static objects
    return *locks;
}

std::optional<std::string> read_small_file(const fs::path& path, std::uintmax_t limit) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size > limit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.size() > limit) return std::nullopt;
    return bytes;
}

}  // namespace

Copier::Copier(fs::path folder, FetchFn fetch, CopyLimits limits)
    : folder_(std::move(folder)), fetch_(std::move(fetch)), limits_(limits) {}

VendorResult<std::string> Copier::copy(const std::string& url) {
    const AllowedSource* source = licensed(url);
    if (source == nullptr) return std::unexpected(VendorError::Unlicensed{{url}});
    auto name = local_path(url);
    if (!name) return std::unexpected(VendorError::Unlicensed{{url}});

    const fs::path target = folder_ / *name;
    std::error_code error;
    if (fs::is_regular_file(target, error)) return *name;

    if (++fetches_ > limits_.max_fetches) return std::unexpected(VendorError::TooLarge{});
    const std::uint64_t remaining = limits_.max_bytes > fetched_bytes_ ? limits_.max_bytes - fetched_bytes_ : 0;
    auto fetched = fetch_(url, remaining);
    if (!fetched) {
        if (fetched.error().too_large) return std::unexpected(VendorError::TooLarge{});
        return std::unexpected(VendorError::Copy{url, fetched.error().message});
    }
    fetched_bytes_ += fetched->size();
    if (fetched_bytes_ > limits_.max_bytes) return std::unexpected(VendorError::TooLarge{});

    std::string bytes = std::move(*fetched);
    if (name->ends_with(".css")) {
        auto rewritten = copy_stylesheet_refs(url, *name, bytes);
        if (!rewritten) return std::unexpected(std::move(rewritten.error()));
        bytes = std::move(*rewritten);
    }
    if (auto written = write_atomically(target, bytes); !written) return std::unexpected(std::move(written.error()));
    copies_.emplace_back(*name, url + " \xE2\x80\x94 " + std::string(source->name) + ": " + std::string(source->license));
    return *name;
}

VendorResult<std::string> Copier::copy_stylesheet_refs(const std::string& url, std::string_view name,
                                                       std::string_view bytes) {
    const std::string text = utils::lossy_utf8(bytes);
    auto base = utils::parse_url(url);
    if (!base) return std::unexpected(VendorError::Copy{url, base.error()});

    std::vector<Replacement> replacements;
    for (const Reference& ref : css_refs(text)) {
        auto resolved = utils::parse_url(ref.value, &*base);
        if (!resolved || (resolved->scheme != "https" && resolved->scheme != "http")) continue;
        auto copied = copy(resolved->href());
        if (!copied) return std::unexpected(std::move(copied.error()));
        replacements.push_back(Replacement{ref.start, ref.end, std::move(*copied)});
    }
    const std::size_t slash = name.rfind('/');
    const std::string_view from = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
    return rewrite(text, std::move(replacements), from);
}

VendorResult<void> Copier::record() {
    if (copies_.empty()) return {};
    const fs::path path = folder_ / kLicensesFile;
    nlohmann::json entries = nlohmann::json::object();
    if (auto text = read_small_file(path, kLicensesReadLimit)) {
        if (auto parsed = json::parse_value(*text); parsed && parsed->is_object()) entries = std::move(*parsed);
    }
    for (const auto& [name, note] : copies_) entries[name] = note;
    auto text = json::to_pretty_text(entries);
    if (!text) return std::unexpected(VendorError::Write{text.error().to_string()});
    return write_atomically(path, *text);
}

VendorResult<std::string> vendor_document(std::string_view text, const fs::path& folder, const FetchFn& fetch,
                                          CopyLimits limits) {
    const auto lock = folder_locks().lock_for(folder);
    std::lock_guard hold(*lock);

    auto kept = local::keep(text, folder);
    if (!kept) return std::unexpected(std::move(kept.error()));
    const std::string& document = *kept;

    const std::vector<Reference> outside = outside_refs(document);
    std::vector<std::string> refused;
    for (const Reference& ref : outside) {
        if (licensed(ref.value) == nullptr) refused.push_back(ref.value);
    }
    if (!refused.empty()) return std::unexpected(VendorError::Unlicensed{std::move(refused)});

    Copier copier(folder, fetch, limits);
    std::vector<Replacement> replacements = beside(document, folder);
    for (const Reference& ref : outside) {
        auto name = copier.copy(ref.value);
        if (!name) return std::unexpected(std::move(name.error()));
        replacements.push_back(Replacement{ref.start, ref.end, std::move(*name)});
    }
    if (auto recorded = copier.record(); !recorded) return std::unexpected(std::move(recorded.error()));
    return rewrite(document, std::move(replacements), "");
}

std::string vendor_leniently(std::string_view text, const fs::path& folder, const FetchFn& fetch,
                             CopyLimits limits) {
    const auto lock = folder_locks().lock_for(folder);
    std::lock_guard hold(*lock);

    auto kept = local::keep(text, folder);
    const std::string document = kept ? std::move(*kept) : std::string(text);

    Copier copier(folder, fetch, limits);
    std::vector<Replacement> replacements = beside(document, folder);
    for (const Reference& ref : outside_refs(document)) {
        if (licensed(ref.value) == nullptr) continue;
        auto name = copier.copy(ref.value);
        if (!name) continue;
        replacements.push_back(Replacement{ref.start, ref.end, std::move(*name)});
    }
    if (!copier.record()) return document;
    return rewrite(document, std::move(replacements), "");
}

VendorResult<std::string> keep_resources_with(std::string text, const fs::path& folder,
                                              const std::optional<fs::path>& root,
                                              std::span<const fs::path> files, const FetchFn& fetch) {
    if (root) {
        auto kept = local::keep_pictures(text, folder, *root, files);
        if (!kept) return std::unexpected(std::move(kept.error()));
        text = std::move(*kept);
    }
    return vendor_document(text, folder, fetch);
}

runtime::Task<VendorResult<std::string>> keep_resources(std::string text, fs::path folder,
                                                        std::optional<fs::path> root, std::vector<fs::path> files) {
    auto work = [text = std::move(text), folder = std::move(folder), root = std::move(root),
                 files = std::move(files)]() mutable {
        return keep_resources_with(std::move(text), folder, root, files, &fetch_blocking);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::graphic_template
