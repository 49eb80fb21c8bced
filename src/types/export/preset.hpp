#pragma once
// The delivery target an export's settings were made for. It fixes none of
// the settings' numbers; the render consults it only to pick a profile
// within the codec already chosen.

#include "utils/json/json.hpp"

namespace tavik::types::export_ {

enum class ExportPreset {
    YouTube1080p,
    YouTube4K,
    Instagram,
    TikTokReels,
    ProResMaster,
    Twitter,
    MatchSourceHigh,
    MatchSourceLow,
    ProRes422Proxy,
    ProRes422,
    ProRes422HQ,
    ProRes4444,
    ProRes4444Xq,
    DnxhrHqx,
    DnxhrSq,
    H265Main10,
    Custom,
};

}  // namespace tavik::types::export_

template <>
struct tavik::json::Codec<tavik::types::export_::ExportPreset>
    : tavik::json::Enum<tavik::types::export_::ExportPreset, "ExportPreset"> {
    using P = tavik::types::export_::ExportPreset;
    static constexpr auto variants = names<P>({
        {P::YouTube1080p, "YouTube1080p"},
        {P::YouTube4K, "YouTube4K"},
        {P::Instagram, "Instagram"},
        {P::TikTokReels, "TikTokReels"},
        {P::ProResMaster, "ProResMaster"},
        {P::Twitter, "Twitter"},
        {P::MatchSourceHigh, "MatchSourceHigh"},
        {P::MatchSourceLow, "MatchSourceLow"},
        {P::ProRes422Proxy, "ProRes422Proxy"},
        {P::ProRes422, "ProRes422"},
        {P::ProRes422HQ, "ProRes422HQ"},
        {P::ProRes4444, "ProRes4444"},
        {P::ProRes4444Xq, "ProRes4444Xq"},
        {P::DnxhrHqx, "DnxhrHqx"},
        {P::DnxhrSq, "DnxhrSq"},
        {P::H265Main10, "H265Main10"},
        {P::Custom, "Custom"},
    });
};
