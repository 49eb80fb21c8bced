#pragma once
// The report lines the XMEML reader and writer give about one clip.

#include <string>
#include <string_view>

namespace taviklang::interchange::xmeml {

// "Clip '<clip>': <rest>"
inline std::string clip_message(std::string_view clip, std::string_view rest) {
    std::string out = "Clip '";
    out += clip;
    out += "': ";
    out += rest;
    return out;
}

}  // namespace taviklang::interchange::xmeml
