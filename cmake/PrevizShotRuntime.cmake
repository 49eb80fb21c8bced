# The previz shot page runtime (src/previz_shot/runtime/) is bundled by
# esbuild from that folder's installed node_modules, the way the page in
# web-ui/ is built by the build: scripts/setup runs `npm ci` there, and the
# build never fetches. The bundle is embedded as text.
#
# tavik_previz_shot_runtime(<output-cpp-variable>): sets the variable to the
# generated source defining tavik::previz_shot::previz_runtime_text().
function(tavik_previz_shot_runtime output_var)
  set(runtime_dir "${PROJECT_SOURCE_DIR}/src/previz_shot/runtime")
  # A missing node_modules fails the bundling step, which says to run
  # scripts/setup.
  find_program(TAVIK_RUNTIME_NODE node REQUIRED)
  file(GLOB_RECURSE runtime_sources CONFIGURE_DEPENDS "${runtime_dir}/src/*.js" "${runtime_dir}/models/*.glb")
  list(APPEND runtime_sources "${runtime_dir}/build.mjs" "${runtime_dir}/package.json"
       "${runtime_dir}/package-lock.json")
  set(bundle "${PROJECT_BINARY_DIR}/previz_shot/previz_shot_runtime.js")
  add_custom_command(
    OUTPUT "${bundle}"
    COMMAND "${TAVIK_RUNTIME_NODE}" "${runtime_dir}/build.mjs" --out "${bundle}"
    WORKING_DIRECTORY "${runtime_dir}"
    DEPENDS ${runtime_sources}
    COMMENT "Bundling the previz shot runtime with esbuild"
    VERBATIM)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/previz_shot_runtime_text.cpp")
  tavik_embed_text(OUTPUT "${output}" INPUT "${bundle}"
                   NAMESPACE tavik::previz_shot NAME previz_runtime_text)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()
