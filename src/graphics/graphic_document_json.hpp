#pragma once
// JSON codecs of the graphic structure records. Only written, never read
// back; nulls are written out, not left out.

#include "graphic_document.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::graphic_document::GraphicVariableKind>
    : tavik::json::Enum<tavik::graphic_document::GraphicVariableKind, "GraphicVariableKind"> {
    using K = tavik::graphic_document::GraphicVariableKind;
    static constexpr auto variants = names<K>({{K::Text, "text"}, {K::Number, "number"}, {K::Color, "color"}});
};

template <>
struct tavik::json::Codec<tavik::graphic_document::GraphicBeat>
    : tavik::json::Record<tavik::graphic_document::GraphicBeat, "GraphicBeat"> {
    using B = tavik::graphic_document::GraphicBeat;
    static constexpr auto fields = std::tuple{
        field<"id">(&B::id),
        field<"label">(&B::label),
        field<"start_secs">(&B::start_secs),
        field<"duration_secs">(&B::duration_secs),
        field<"authored_start_secs">(&B::authored_start_secs),
        field<"anchor">(&B::anchor),
    };
};

template <>
struct tavik::json::Codec<tavik::graphic_document::GraphicVariable>
    : tavik::json::Record<tavik::graphic_document::GraphicVariable, "GraphicVariable"> {
    using V = tavik::graphic_document::GraphicVariable;
    static constexpr auto fields = std::tuple{
        field<"name">(&V::name),
        field<"label">(&V::label),
        field<"kind">(&V::kind),
        field<"value">(&V::value),
        field<"source">(&V::source),
    };
};

template <>
struct tavik::json::Codec<tavik::graphic_document::GraphicTrack>
    : tavik::json::Record<tavik::graphic_document::GraphicTrack, "GraphicTrack"> {
    using T = tavik::graphic_document::GraphicTrack;
    static constexpr auto fields = std::tuple{
        field<"name">(&T::name),
        field<"label">(&T::label),
    };
};

template <>
struct tavik::json::Codec<tavik::graphic_document::GraphicStructure>
    : tavik::json::Record<tavik::graphic_document::GraphicStructure, "GraphicStructure"> {
    using S = tavik::graphic_document::GraphicStructure;
    static constexpr auto fields = std::tuple{
        field<"width">(&S::width),
        field<"height">(&S::height),
        field<"duration_secs">(&S::duration_secs),
        field<"beats">(&S::beats),
        field<"variables">(&S::variables),
        field<"tracks">(&S::tracks),
    };
};

// Compiled once, in graphic_document_json.cpp.
TAVIK_JSON_EXTERN(tavik::graphic_document::GraphicBeat);
TAVIK_JSON_EXTERN(tavik::graphic_document::GraphicVariable);
TAVIK_JSON_EXTERN(tavik::graphic_document::GraphicTrack);
TAVIK_JSON_EXTERN(tavik::graphic_document::GraphicStructure);
