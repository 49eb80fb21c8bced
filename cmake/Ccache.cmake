# Every compile goes through cmake/compile-launcher (it waits for memory and
# can measure each compile); through ccache first when it is installed, which
# hands the launcher only its misses. A clean CI build still benefits from
# ccache across the configure-build-test cycle of one run.
set(TAVIK_COMPILE_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/compile-launcher")
find_program(TAVIK_CCACHE ccache)
if(TAVIK_CCACHE)
  # Sources compiled with a precompiled header are cached only when ccache
  # is told that the header's macros and the times of its inputs do not
  # change the result (the precompiled header itself is hashed).
  set(tavik_launcher "${CMAKE_COMMAND}" -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_PREFIX=${TAVIK_COMPILE_LAUNCHER}" "${TAVIK_CCACHE}")
else()
  set(tavik_launcher "${TAVIK_COMPILE_LAUNCHER}")
endif()
set(CMAKE_C_COMPILER_LAUNCHER ${tavik_launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${tavik_launcher})
