# Precompiled headers for the targets whose sources include the same large
# headers: the standard library, nlohmann's JSON, Asio, the logging library
# and the record and state headers of the back end. Processing those is most
# of what a small source costs (18 of 24 CPU-seconds for a 58-line command
# under the sanitizers); precompiled, a source pays about 3.
#
# The header only adds includes: every source still includes what it uses,
# and TAVIK_PRECOMPILED_HEADERS=OFF builds the same program without them.
option(TAVIK_PRECOMPILED_HEADERS "Precompile the headers most sources include" ON)

# tavik_precompiled_headers(<target> <header>) compiles the header for the
# target; tavik_precompiled_headers(<target> REUSE_FROM <other>) reads the one
# compiled for another target of the same flags instead of building its own.
function(tavik_precompiled_headers target)
  if(NOT TAVIK_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "REUSE_FROM" "")
  if(arg_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${arg_REUSE_FROM})
  else()
    target_precompile_headers(${target} PRIVATE "${ARGV1}")
  endif()
  # A precompiled header that does not fit a source's flags is silently
  # ignored, and the source then parses every header again at full cost:
  # make that an error, so that a flag set on one source shows at once.
  target_compile_options(${target} PRIVATE -Werror=invalid-pch)
  # Sources with flags of their own cannot read a header compiled without them.
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    get_source_file_property(options "${path}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    if(options)
      set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
