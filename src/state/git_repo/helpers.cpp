#include "state/git_repo/helpers.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::git_detail {

namespace fs = std::filesystem;

namespace {

// Not a person: every store, whoever saves, commits as the application.
constexpr const char* kSignatureName = "Tavik";
constexpr const char* kSignatureEmail = "history@tavik.invalid";

constexpr std::string_view kIgnoreFile =
    "autosave/\ncache/\nai-studio/media/\nlock\n*.autosave\n*.tmp\n.DS_Store\n";
constexpr std::string_view kMediaIgnoreLine = "ai-studio/media/";

}  // namespace

TavikError git_to_versioning() {
    const git_error* last = git_error_last();
    return versioning(last != nullptr && last->message != nullptr ? last->message : "unknown libgit2 error");
}

TavikError io_to_versioning(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return versioning(os_error_text(error.value()));
    }
    return versioning(error.message());
}

const std::vector<std::string>& versioned_pathspecs() {
    static const std::vector<std::string> specs = {
        ".gitignore",   "README.txt",         "version",           "*.tavik",
        "*.tavik.meta", "project.tavik",      "project.tavik.meta", "meta.json",
        "sequences/*",  "captions/*",         "media/index.tavik", "assets-meta/*",
        "describe/*",   "ai-studio/space-graph.json",
    };
    return specs;
}

git_strarray versioned_strarray() {
    static const std::vector<char*> pointers = [] {
        std::vector<char*> out;
        for (const auto& spec : versioned_pathspecs()) out.push_back(const_cast<char*>(spec.c_str()));
        return out;
    }();
    return git_strarray{const_cast<char**>(pointers.data()), pointers.size()};
}

Result<void> stage_versioned_files(git_index* index) {
    if (git_index_clear(index) < 0) return git_failure();
    git_strarray specs = versioned_strarray();
    if (git_index_add_all(index, &specs, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr) < 0) return git_failure();
    return {};
}

void configure_versioned_checkout(git_checkout_options& options) {
    options.checkout_strategy = GIT_CHECKOUT_FORCE;
    options.paths = versioned_strarray();
}

Result<SignaturePtr> pinned_signature() {
    git_signature* signature = nullptr;
    if (git_signature_now(&signature, kSignatureName, kSignatureEmail) < 0) return git_failure();
    return SignaturePtr(signature);
}

std::string oid_hex(const git_oid& id) {
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return std::string(text);
}

Result<git_oid> parse_oid(std::string_view hex) {
    git_oid id;
    if (git_oid_fromstrn(&id, hex.data(), hex.size()) < 0) return git_failure();
    return id;
}

Result<CommitPtr> head_commit(git_repository* repo) {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) < 0) return git_failure();
    ReferencePtr owned(head);
    git_object* peeled = nullptr;
    if (git_reference_peel(&peeled, head, GIT_OBJECT_COMMIT) < 0) return git_failure();
    return CommitPtr(reinterpret_cast<git_commit*>(peeled));
}

Result<CommitPtr> branch_tip(git_repository* repo, std::string_view branch) {
    git_reference* ref = nullptr;
    if (git_branch_lookup(&ref, repo, std::string(branch).c_str(), GIT_BRANCH_LOCAL) < 0) return git_failure();
    ReferencePtr owned(ref);
    git_object* peeled = nullptr;
    if (git_reference_peel(&peeled, ref, GIT_OBJECT_COMMIT) < 0) return git_failure();
    return CommitPtr(reinterpret_cast<git_commit*>(peeled));
}

std::optional<std::string> diff_delta_path(const git_diff_delta* delta) {
    const char* path = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
    if (path == nullptr) return std::nullopt;
    return utils::lossy_utf8(path);
}

Result<std::vector<std::string>> diff_changed_files(git_repository* repo, const git_tree* old_tree,
                                                    const git_tree* new_tree) {
    git_diff* diff = nullptr;
    if (git_diff_tree_to_tree(&diff, repo, const_cast<git_tree*>(old_tree), const_cast<git_tree*>(new_tree),
                              nullptr) < 0) {
        return git_failure();
    }
    DiffPtr owned(diff);
    std::vector<std::string> paths;
    const std::size_t count = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta == nullptr || delta->status == GIT_DELTA_UNMODIFIED) continue;
        if (auto path = diff_delta_path(delta)) paths.push_back(std::move(*path));
    }
    return paths;
}

Result<CommitRecord> build_record(git_repository* repo, const git_commit* commit,
                                  const git_tree* parent_tree) {
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit) < 0) return git_failure();
    TreePtr owned(tree);
    auto changed = diff_changed_files(repo, parent_tree, tree);
    if (!changed) return std::unexpected(changed.error());
    const char* raw = git_commit_message(commit);
    const std::string_view message = raw != nullptr ? raw : "";
    CommitRecord record;
    record.id = oid_hex(*git_commit_id(commit));
    record.short_id = record.id.substr(0, 7);
    record.summary = strip_trailer(message);
    record.kind = CommitKind::parse(message);
    record.timestamp = static_cast<std::int64_t>(git_commit_time(commit));
    record.changed_files = std::move(*changed);
    return record;
}

std::optional<std::string> blob_at_path(git_repository* repo, const git_oid& commit_id,
                                        std::string_view relative_path) {
    git_commit* commit = nullptr;
    if (git_commit_lookup(&commit, repo, &commit_id) < 0) return std::nullopt;
    CommitPtr owned_commit(commit);
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit) < 0) return std::nullopt;
    TreePtr owned_tree(tree);
    git_tree_entry* entry = nullptr;
    if (git_tree_entry_bypath(&entry, tree, std::string(relative_path).c_str()) < 0) return std::nullopt;
    TreeEntryPtr owned_entry(entry);
    if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return std::nullopt;
    git_blob* blob = nullptr;
    if (git_blob_lookup(&blob, repo, git_tree_entry_id(entry)) < 0) return std::nullopt;
    BlobPtr owned_blob(blob);
    const auto* bytes = static_cast<const char*>(git_blob_rawcontent(blob));
    return std::string(bytes, static_cast<std::size_t>(git_blob_rawsize(blob)));
}

Result<fs::path> workspace_root_of(const fs::path& managed_folder) {
    fs::path folder = managed_folder;
    if (!folder.has_filename()) folder = folder.parent_path();
    if (folder.filename() != ".tavik") return managed_folder;
    if (!folder.has_parent_path() || folder.parent_path().empty()) {
        return std::unexpected(versioning("Sidecar has no workspace root: " + managed_folder.string()));
    }
    return folder.parent_path();
}

Result<void> ensure_gitignore(const fs::path& managed_folder) {
    const fs::path file = managed_folder / ".gitignore";
    std::error_code error;
    const bool exists = fs::exists(fs::symlink_status(file, error));
    if (!exists) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(kIgnoreFile.data(), static_cast<std::streamsize>(kIgnoreFile.size()));
        out.close();
        if (!out) return std::unexpected(io_to_versioning(std::error_code(errno, std::generic_category())));
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(io_to_versioning(std::error_code(errno, std::generic_category())));
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(io_to_versioning(std::error_code(EIO, std::generic_category())));
    std::size_t begin = 0;
    while (begin <= content.size()) {
        const auto end = content.find('\n', begin);
        const auto line = std::string_view(content).substr(begin, end == std::string::npos ? std::string::npos
                                                                                            : end - begin);
        if (utils::trim_ascii_space(line) == kMediaIgnoreLine) return {};
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    std::string updated = content;
    if (updated.empty() || updated.back() != '\n') updated += '\n';
    updated += kMediaIgnoreLine;
    updated += '\n';
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(updated.data(), static_cast<std::streamsize>(updated.size()));
    out.close();
    if (!out) return std::unexpected(io_to_versioning(std::error_code(errno, std::generic_category())));
    return {};
}

}  // namespace tavik::state::git_detail
