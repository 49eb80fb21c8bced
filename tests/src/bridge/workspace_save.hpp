#pragma once
// What a multi-file save writes, by path, for the workspace tests: the
// workspace documents, the sidecar as meta.json (version 3, clip names and
// captions left to their own files) and one file per caption document.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "bridge/caption_store.hpp"
#include "bridge/project_workspace_files.hpp"
#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/read.hpp"
#include "types/project.hpp"

namespace tavik::bridge::fixtures {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::map<std::filesystem::path, std::string> save_texts(const types::ProjectState& project,
                                                               const std::filesystem::path& root) {
    std::map<std::filesystem::path, std::string> out;
    auto set = project_to_workspace_files(project, root);
    EXPECT_TRUE(set) << (set ? "" : set.error().display());
    if (!set) return out;
    for (auto& [path, text] : print_workspace_files(*set)) out.emplace(path, std::move(text));

    sidecar::AppMeta meta = sidecar::extract_app_meta(project, std::nullopt);
    meta.version = 3;
    meta.name = project.project_info.name;
    meta.media_clip_names.clear();
    meta.sequence_captions.clear();
    auto meta_text = sidecar::write_app_meta_pretty(meta);
    EXPECT_TRUE(meta_text);
    out.emplace(root / ".tavik" / "meta.json", meta_text.value_or("") + "\n");

    auto captions = render_caption_files(project, root / ".tavik");
    EXPECT_TRUE(captions) << (captions ? "" : captions.error().display());
    if (captions) {
        for (auto& [path, text] : *captions) out.emplace(path, std::move(text));
    }
    return out;
}

inline void write_all(const std::map<std::filesystem::path, std::string>& files) {
    for (const auto& [path, text] : files) write_file(path, text);
}

}  // namespace tavik::bridge::fixtures
