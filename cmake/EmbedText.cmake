# tavik_embed_text(OUTPUT <file.cpp> INPUT <text file> NAMESPACE <ns> NAME <fn>):
# writes <file.cpp> defining `std::string_view <ns>::<fn>()` that answers the
# input's text, byte for byte. The source is regenerated whenever the input
# changes; add the output to a target's sources.
set(TAVIK_EMBED_TEXT_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedTextWrite.cmake")

function(tavik_embed_text)
  cmake_parse_arguments(ARG "" "OUTPUT;INPUT;NAMESPACE;NAME" "" ${ARGN})
  foreach(required OUTPUT INPUT NAMESPACE NAME)
    if(NOT ARG_${required})
      message(FATAL_ERROR "tavik_embed_text: ${required} is required")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${ARG_INPUT} -DOUTPUT=${ARG_OUTPUT}
            -DNAMESPACE=${ARG_NAMESPACE} -DNAME=${ARG_NAME}
            -P "${TAVIK_EMBED_TEXT_SCRIPT}"
    DEPENDS "${ARG_INPUT}" "${TAVIK_EMBED_TEXT_SCRIPT}"
    COMMENT "Embedding ${ARG_INPUT}"
    VERBATIM)
endfunction()
