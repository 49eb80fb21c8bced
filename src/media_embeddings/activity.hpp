#pragma once
// Held while media is analysed. The desktop this build targets has no
// per-process activity service that keeps a machine from idling (an
// inhibitor would also stop the screen saver, which the analysis must not),
// so holding it does nothing.

namespace tavik::media_embeddings::activity {

class [[nodiscard]] AnalysisActivity {
public:
    static AnalysisActivity hold() { return {}; }
};

}  // namespace tavik::media_embeddings::activity
