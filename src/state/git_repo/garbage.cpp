#include "state/git_repo/garbage.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/git_repo.hpp"
#include "state/git_repo/helpers.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/read_file.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::state {

namespace fs = std::filesystem;
using namespace git_detail;

namespace {

constexpr std::string_view kTarget = "tavik_app_lib::state::git_repo::garbage";
constexpr std::string_view kGraphPath = "ai-studio/space-graph.json";
// Well above any graph the studio writes; a larger file is no graph to keep.
constexpr std::uintmax_t kMaxGraphBytes = std::uintmax_t{64} << 20;
constexpr auto kPruneInterval = std::chrono::seconds(60);
constexpr auto kPruneGrace = std::chrono::seconds(30);

bool is_hex(std::string_view text) {
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_plain_name(const fs::path& component) {
    const auto& text = component.native();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

// Folds one reflog's two newest entries when they are the amend of `replaced`
// and the commit it replaced.
Result<void> fold_reflog(git_repository* repo, const std::string& name, const git_oid& replaced) {
    git_reflog* raw = nullptr;
    if (git_reflog_read(&raw, repo, name.c_str()) < 0) return git_failure();
    ReflogPtr reflog(raw);
    if (git_reflog_entrycount(raw) < 2) return {};
    const git_reflog_entry* newest = git_reflog_entry_byindex(raw, 0);
    const git_reflog_entry* before = git_reflog_entry_byindex(raw, 1);
    if (newest == nullptr || before == nullptr) return {};
    if (git_oid_equal(git_reflog_entry_id_old(newest), &replaced) == 0 ||
        git_oid_equal(git_reflog_entry_id_new(before), &replaced) == 0) {
        return {};
    }
    const git_oid amended = *git_reflog_entry_id_new(newest);
    git_signature* committer = nullptr;
    if (git_signature_dup(&committer, git_reflog_entry_committer(before)) < 0) return git_failure();
    SignaturePtr owned_committer(committer);
    const char* raw_message = git_reflog_entry_message(before);
    const std::string message = raw_message != nullptr ? raw_message : "commit";
    if (git_reflog_drop(raw, 0, 0) < 0 || git_reflog_drop(raw, 0, 0) < 0) return git_failure();
    if (git_reflog_append(raw, &amended, committer, message.c_str()) < 0) return git_failure();
    if (git_reflog_write(raw) < 0) return git_failure();
    return {};
}

void add_reflog_ids(git_repository* repo, const char* name, std::vector<git_oid>& ids) {
    if (git_reference_has_log(repo, name) != 1) return;
    git_reflog* raw = nullptr;
    if (git_reflog_read(&raw, repo, name) < 0) return;
    ReflogPtr reflog(raw);
    const std::size_t count = git_reflog_entrycount(raw);
    for (std::size_t i = 0; i < count; ++i) {
        const git_reflog_entry* entry = git_reflog_entry_byindex(raw, i);
        if (entry == nullptr) continue;
        ids.push_back(*git_reflog_entry_id_old(entry));
        ids.push_back(*git_reflog_entry_id_new(entry));
    }
}

struct TreeWalkState {
    ObjectIdSet* reachable;
};

int mark_tree_entry(const char* /*root*/, const git_tree_entry* entry, void* payload) {
    auto* state = static_cast<TreeWalkState*>(payload);
    const bool fresh = state->reachable->insert(oid_hex(*git_tree_entry_id(entry))).second;
    // A subtree seen before was walked with everything below it.
    if (!fresh && git_tree_entry_type(entry) == GIT_OBJECT_TREE) return 1;
    return 0;
}

// Commit ids to look for AI studio files in, most recent first.
std::vector<git_oid> recovery_candidates(git_repository* repo) {
    std::vector<git_oid> candidates;
    std::unordered_set<std::string> seen;
    const auto add = [&](const git_oid& id) {
        if (git_oid_is_zero(&id) != 0) return;
        if (seen.insert(oid_hex(id)).second) candidates.push_back(id);
    };
    git_reflog* raw = nullptr;
    if (git_reflog_read(&raw, repo, "HEAD") == 0) {
        ReflogPtr reflog(raw);
        const std::size_t count = git_reflog_entrycount(raw);
        for (std::size_t i = 0; i < count; ++i) {
            const git_reflog_entry* entry = git_reflog_entry_byindex(raw, i);
            if (entry == nullptr) continue;
            add(*git_reflog_entry_id_new(entry));
            add(*git_reflog_entry_id_old(entry));
        }
    }
    StrArray names;
    if (git_reference_list(&names.value, repo) == 0) {
        for (std::size_t i = 0; i < names.value.count; ++i) {
            git_reference* ref = nullptr;
            if (git_reference_lookup(&ref, repo, names.value.strings[i]) < 0) continue;
            ReferencePtr owned(ref);
            git_object* peeled = nullptr;
            if (git_reference_peel(&peeled, ref, GIT_OBJECT_COMMIT) < 0) continue;
            ObjectPtr owned_peeled(peeled);
            add(*git_object_id(peeled));
        }
    }
    return candidates;
}


std::optional<fs::path> artifact_path_from(const std::string& text, const fs::path& store_folder) {
    fs::path derived;
    constexpr std::string_view project_prefix = "${PROJECT}/";
    if (text.starts_with(project_prefix)) {
        derived = fs::path(text.substr(project_prefix.size()));
    } else {
        const fs::path full(text);
        auto inner = full.begin();
        for (const auto& part : store_folder) {
            if (part.empty()) continue;
            if (inner == full.end() || *inner != part) return std::nullopt;
            ++inner;
        }
        for (; inner != full.end(); ++inner) derived /= *inner;
    }
    auto part = derived.begin();
    if (part == derived.end() || *part != "ai-studio") return std::nullopt;
    if (++part == derived.end() || *part != "media") return std::nullopt;
    if (++part == derived.end()) return std::nullopt;
    for (; part != derived.end(); ++part) {
        if (!is_plain_name(*part)) return std::nullopt;
    }
    return derived;
}

TavikError errno_versioning(int error_number) { return versioning(os_error_text(error_number)); }

// Opens (creating when missing) one folder below `parent`, never following a
// symbolic link. Nothing when the entry is not a folder.
Result<std::optional<utils::UniqueFd>> open_child_folder(int parent, const char* name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat info {};
        if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(info.st_mode)) return std::optional<utils::UniqueFd>{};
            utils::UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder) {
                // Swapped for a link or a file since the look: refused as such.
                if (errno == ELOOP || errno == ENOTDIR) return std::optional<utils::UniqueFd>{};
                return std::unexpected(errno_versioning(errno));
            }
            return std::optional<utils::UniqueFd>(std::move(folder));
        }
        if (errno != ENOENT) return std::unexpected(errno_versioning(errno));
        if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) {
            return std::unexpected(errno_versioning(errno));
        }
    }
    return std::optional<utils::UniqueFd>{};
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_versioning(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Publishes `tmp` as `name` in `folder` unless `name` exists. True when published.
Result<bool> publish_without_replacing(int folder, const std::string& tmp, const std::string& name) {
    if (::renameat2(folder, tmp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    int failure = errno;
    if (failure == EINVAL || failure == ENOSYS || failure == ENOTSUP) {
        // A file system without the flag: a hard link is just as exclusive.
        if (::linkat(folder, tmp.c_str(), folder, name.c_str(), 0) == 0) {
            ::unlinkat(folder, tmp.c_str(), 0);
            return true;
        }
        failure = errno;
    }
    ::unlinkat(folder, tmp.c_str(), 0);
    if (failure == EEXIST) return false;
    return std::unexpected(errno_versioning(failure));
}

}  // namespace

void GitRepo::forget_replaced(git_repository* repo, std::string_view replaced_id) {
    auto replaced = parse_oid(replaced_id);
    if (!replaced) return;
    std::vector<std::string> names = {"HEAD"};
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) == 0) {
        ReferencePtr owned(head);
        const std::string name = git_reference_name(head);
        if (name != "HEAD" && is_utf8(name)) names.push_back(name);
    }
    for (const auto& name : names) {
        if (auto folded = fold_reflog(repo, name, *replaced); !folded) {
            log::warn(kTarget, "history store kept an amended save's copy",
                      {{"error", folded.error().to_string()}, {"reference", name}});
        }
    }
}

void GitRepo::prune_if_due(git_repository* repo) {
    std::lock_guard hold(prune_mutex_);
    const auto now = clock_.monotonic();
    if (last_prune_ && now - *last_prune_ < kPruneInterval) return;
    last_prune_ = now;

    auto reachable = reachable_objects(repo);
    if (!reachable) {
        log::warn(kTarget, "history store prune skipped", {{"error", reachable.error().to_string()}});
        return;
    }
    const auto cutoff = clock_.wall() - kPruneGrace;
    const fs::path objects = fs::path(git_repository_path(repo)) / "objects";
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator folders(objects, error), end; !error && folders != end; folders.increment(error)) {
        const std::string prefix = folders->path().filename().string();
        if (prefix.size() != 2 || !is_hex(prefix)) continue;
        std::error_code inner_error;
        if (!folders->is_directory(inner_error)) continue;
        for (fs::directory_iterator files(folders->path(), inner_error); !inner_error && files != end;
             files.increment(inner_error)) {
            const std::string rest = files->path().filename().string();
            if (rest.size() != GIT_OID_HEXSZ - 2 || !is_hex(rest)) continue;
            if (reachable->contains(lower(prefix + rest))) continue;
            std::error_code file_error;
            const auto modified = fs::last_write_time(files->path(), file_error);
            if (file_error) continue;
            if (std::chrono::file_clock::to_sys(modified) > cutoff) continue;
            if (fs::remove(files->path(), file_error) && !file_error) ++removed;
        }
    }
    if (removed > 0) log::info(kTarget, "history store pruned", {{"removed", std::to_string(removed)}});
}

namespace git_detail {

Result<ObjectIdSet> reachable_objects(git_repository* repo) {
    StrArray names;
    if (git_reference_list(&names.value, repo) < 0) return git_failure();
    std::vector<std::string> roots = {"HEAD"};
    for (std::size_t i = 0; i < names.value.count; ++i) {
        if (is_utf8(names.value.strings[i])) roots.emplace_back(names.value.strings[i]);
    }

    ObjectIdSet reachable;
    std::vector<git_oid> kept;
    for (const auto& root : roots) {
        git_reference* ref = nullptr;
        if (git_reference_lookup(&ref, repo, root.c_str()) == 0) {
            ReferencePtr owned(ref);
            // An annotated tag is an object of its own: keep it with the
            // commit it names.
            if (const git_oid* direct = git_reference_target(ref)) reachable.insert(oid_hex(*direct));
            git_object* peeled = nullptr;
            if (git_reference_peel(&peeled, ref, GIT_OBJECT_COMMIT) == 0) {
                ObjectPtr owned_peeled(peeled);
                kept.push_back(*git_object_id(peeled));
            }
        }
        add_reflog_ids(repo, root.c_str(), kept);
    }
    for (const char* special : {"ORIG_HEAD", "MERGE_HEAD", "CHERRY_PICK_HEAD", "FETCH_HEAD"}) {
        git_oid id;
        if (git_reference_name_to_id(&id, repo, special) == 0) kept.push_back(id);
    }

    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repo) < 0) return git_failure();
    IndexPtr index(raw_index);
    const std::size_t entries = git_index_entrycount(raw_index);
    for (std::size_t i = 0; i < entries; ++i) {
        if (const git_index_entry* entry = git_index_get_byindex(raw_index, i)) {
            reachable.insert(oid_hex(entry->id));
        }
    }

    git_revwalk* raw_walk = nullptr;
    if (git_revwalk_new(&raw_walk, repo) < 0) return git_failure();
    RevwalkPtr walk(raw_walk);
    for (const auto& id : kept) {
        if (git_oid_is_zero(&id) != 0) continue;
        git_object* object = nullptr;
        if (git_object_lookup(&object, repo, &id, GIT_OBJECT_COMMIT) < 0) continue;
        git_object_free(object);
        if (git_revwalk_push(raw_walk, &id) < 0) return git_failure();
    }
    TreeWalkState state{&reachable};
    git_oid id;
    while (true) {
        const int next = git_revwalk_next(&id, raw_walk);
        if (next == GIT_ITEROVER) break;
        if (next < 0) return git_failure();
        reachable.insert(oid_hex(id));
        git_commit* raw_commit = nullptr;
        if (git_commit_lookup(&raw_commit, repo, &id) < 0) return git_failure();
        CommitPtr commit(raw_commit);
        if (!reachable.insert(oid_hex(*git_commit_tree_id(raw_commit))).second) continue;
        git_tree* raw_tree = nullptr;
        if (git_commit_tree(&raw_tree, raw_commit) < 0) return git_failure();
        TreePtr tree(raw_tree);
        if (git_tree_walk(raw_tree, GIT_TREEWALK_PRE, mark_tree_entry, &state) < 0) return git_failure();
    }
    return reachable;
}

void collect_project_artifact_paths(const nlohmann::json& value, const fs::path& store_folder,
                                    std::set<fs::path>& paths) {
    if (value.is_array()) {
        for (const auto& element : value) collect_project_artifact_paths(element, store_folder, paths);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        if ((key == "filePath" || key == "thumbnailPath") && member.is_string()) {
            if (auto path = artifact_path_from(member.get<std::string>(), store_folder)) paths.insert(*path);
        }
        collect_project_artifact_paths(member, store_folder, paths);
    }
}

Result<bool> write_new_project_file(const fs::path& store_folder, const fs::path& relative_path,
                                    std::string_view bytes) {
    if (relative_path.empty() || relative_path.has_root_path() || !is_plain_name(relative_path.filename())) {
        return false;
    }
    utils::UniqueFd folder(::open(store_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(errno_versioning(errno));
    for (const auto& component : relative_path.parent_path()) {
        if (!is_plain_name(component)) return false;
        auto child = open_child_folder(folder.get(), component.c_str());
        if (!child) return std::unexpected(child.error());
        if (!*child) return false;
        folder = std::move(**child);
    }
    const std::string name = relative_path.filename().string();
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return false;
    if (errno != ENOENT) return std::unexpected(errno_versioning(errno));

    // Filled under a name of its own and published whole: a crash leaves at
    // most a temporary that the stale-file cleanup recognises, never a torn
    // file that later openings would take for a restored one.
    const std::string tmp = utils::publish_tmp_path_for(fs::path(name)).string();
    utils::UniqueFd file(::openat(folder.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return std::unexpected(errno_versioning(errno));
    auto written = write_all(file.get(), bytes);
    if (written && ::fsync(file.get()) != 0) written = std::unexpected(errno_versioning(errno));
    file.reset();
    if (!written) {
        ::unlinkat(folder.get(), tmp.c_str(), 0);
        return std::unexpected(written.error());
    }
    auto published = publish_without_replacing(folder.get(), tmp, name);
    if (!published || !*published) return published;
    if (::fsync(folder.get()) != 0) return std::unexpected(errno_versioning(errno));
    return true;
}

Result<std::size_t> restore_graph_artifacts_from_reflog(git_repository* repo, const fs::path& store_folder) {
    const std::vector<git_oid> candidates = recovery_candidates(repo);
    const fs::path graph = store_folder / kGraphPath;

    std::vector<std::string> versions;
    const auto known = [&](const std::string& text) {
        for (const auto& version : versions) {
            if (version == text) return true;
        }
        return false;
    };
    // The graph on disk is one candidate among the others: unreadable or past
    // the bound, it is simply not one.
    if (auto current = utils::read_file_bytes(graph, kMaxGraphBytes); current && json::parse_value(*current)) {
        versions.push_back(*current);
    }
    for (const auto& candidate : candidates) {
        auto text = blob_at_path(repo, candidate, kGraphPath);
        if (text && !known(*text) && json::parse_value(*text)) versions.push_back(std::move(*text));
    }

    std::size_t restored = 0;
    std::error_code error;
    const auto graph_status = fs::symlink_status(graph, error);
    if ((error || graph_status.type() == fs::file_type::not_found) && !versions.empty()) {
        auto written = write_new_project_file(store_folder, fs::path(kGraphPath), versions.front());
        if (!written) return std::unexpected(written.error());
        if (*written) {
            log::warn(kTarget, "restored AI Studio graph deleted by legacy variation checkout",
                      {{"path", graph.string()}});
            ++restored;
        }
    }

    std::set<fs::path> artifacts;
    for (const auto& version : versions) {
        if (auto parsed = json::parse_value(version)) collect_project_artifact_paths(*parsed, store_folder, artifacts);
    }
    for (const auto& artifact : artifacts) {
        const fs::path full = store_folder / artifact;
        if (fs::is_regular_file(fs::status(full, error))) continue;
        for (const auto& candidate : candidates) {
            auto bytes = blob_at_path(repo, candidate, artifact.generic_string());
            if (!bytes) continue;
            auto written = write_new_project_file(store_folder, artifact, *bytes);
            if (!written) return std::unexpected(written.error());
            if (*written) {
                log::warn(kTarget, "restored AI Studio artifact deleted by legacy variation checkout",
                          {{"path", full.string()}, {"commit", oid_hex(candidate)}});
                ++restored;
            }
            break;
        }
    }
    return restored;
}

}  // namespace git_detail

}  // namespace tavik::state
