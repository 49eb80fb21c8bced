# Unity batches: a target's C++ sources compiled a few at a time, each batch
# one translation unit made of the sources of one folder.
#
# Most of what a source of the back end or its tests costs to compile is not
# its own code but what every source repeats: the record headers and the
# templates they instantiate (copies of the large variants, the JSON codecs,
# the coroutine frames of the asynchronous locks). A batch pays for them once.
# Measured on eight command sources under the sanitizers: 277 CPU-seconds one
# by one, 68 as one batch.
#
# A batch never spans two folders, so adding a source re-forms only its own
# folder's batches, and the names a batch shares are those of neighbours,
# which usually live in the same namespace anyway: two sources of one folder
# may not both define the same name in an anonymous namespace. A source that
# must stand alone sets SKIP_UNITY_BUILD_INCLUSION.
#
# TAVIK_UNITY_BUILD=OFF compiles every source on its own.

option(TAVIK_UNITY_BUILD "Compile the large targets in unity batches" ON)
set(TAVIK_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

# A batch needs far more memory than a single source: under the sanitizers
# the batches take 1.3 to 1.4 GB at the median, 2.0 GB at the 90th
# percentile and up to 2.9 GB, while the median compile of the build takes
# 1.1 GB; scripts/build-report prints them. Batches share a pool sized from
# this machine's memory at 1.6 GB a batch (thirteen on 24 GB). A pool sized
# for the largest batch (2.2 GB, nine) left a third of 16 cores idle through
# the second half of a cold build, where nearly every step is a batch; the
# large ones are few and rarely meet, cmake/compile-launcher holds a compile
# back while memory is short, and it runs a compile again that the kernel
# killed for memory. Small sources and C files fill the remaining cores.
set(TAVIK_UNITY_JOB_MEMORY_MB 1600 CACHE STRING "Memory one unity batch compile is given")
cmake_host_system_information(RESULT tavik_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR tavik_unity_slots "(${tavik_memory_mb} - 2048) / ${TAVIK_UNITY_JOB_MEMORY_MB}")
if(tavik_unity_slots LESS 1)
  set(tavik_unity_slots 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS tavik_unity=${tavik_unity_slots})

# tavik_unity_batches(<target> [BATCH_SIZE <n>]): a smaller batch for a
# target whose sources each compile much of the back end's templates anew
# (the test programs: fixtures, matchers and the records they compare).
function(tavik_unity_batches target)
  if(NOT TAVIK_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BATCH_SIZE" "")
  set(batch_size ${TAVIK_UNITY_BATCH_SIZE})
  if(arg_BATCH_SIZE AND arg_BATCH_SIZE LESS batch_size)
    set(batch_size ${arg_BATCH_SIZE})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(folders "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    get_source_file_property(alone "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(alone)
      continue()
    endif()
    # Generated sources (tables, embedded files) stay on their own.
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE generated)
    if(generated)
      continue()
    endif()
    get_filename_component(folder "${path}" DIRECTORY)
    file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${folder}")
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED members_${key})
      list(APPEND folders ${key})
    endif()
    list(APPEND members_${key} "${path}")
  endforeach()

  # Group names follow the folder, so a source that two targets share gets
  # the same group in both.
  foreach(key IN LISTS folders)
    list(SORT members_${key})
    list(LENGTH members_${key} count)
    # Even batches: nine sources make two of four and five, not eight and one.
    math(EXPR batches "(${count} + ${batch_size} - 1) / ${batch_size}")
    set(index 0)
    foreach(path IN LISTS members_${key})
      math(EXPR batch "${index} * ${batches} / ${count}")
      set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
                                  PROPERTIES UNITY_GROUP "${key}_${batch}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()

  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
                                             JOB_POOL_COMPILE tavik_unity)
  # GCC warns when a type from an included file holds one from an anonymous
  # namespace, which a batch makes of every coroutine frame of its sources.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
