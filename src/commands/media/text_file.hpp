#pragma once
// The watcher of the project text files open in a window's editor: idle
// until the page opens one.

namespace tavik::commands::media {

class TextFileWatcher {
public:
    TextFileWatcher() = default;
    TextFileWatcher(const TextFileWatcher&) = delete;
    TextFileWatcher& operator=(const TextFileWatcher&) = delete;

    bool is_idle() const { return true; }
};

}  // namespace tavik::commands::media
