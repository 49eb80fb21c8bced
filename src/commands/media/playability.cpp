#include "commands/media/playability.hpp"

namespace tavik::commands::media {

types::Playability classify_playability(std::string_view, const types::MediaInfo&) {
    return types::Playability::DirectPlay;
}

}  // namespace tavik::commands::media
