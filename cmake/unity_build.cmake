# Unity builds: with ORVESSA_UNITY_BUILD on, a target's sources are compiled in batches (of
# ORVESSA_UNITY_BATCH_SIZE, eight), one translation unit a batch, so the Asio, Beast and JSON
# templates they share are instantiated and optimised once a batch rather than once a file.
# scripts/build (and so CI) turns it on; the option's default, which the fuzz build keeps,
# is the per-file build, which shows a missing include. Files of a batch share their anonymous
# namespaces, so two files of one target may not give different things the same name there.
option(ORVESSA_UNITY_BUILD "Compile each target's sources in batches (unity build)" OFF)
set(ORVESSA_UNITY_BATCH_SIZE 8 CACHE STRING "Sources a unity batch takes at most")

function(orvessa_unity_build target)
  if(ORVESSA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVESSA_UNITY_BATCH_SIZE})
    # g++ takes the sources a batch includes for headers, and warns that a type there has a
    # member whose type is in an anonymous namespace (a coroutine frame, for one): in a header
    # that would make the type differ between translation units; in a batch it is one unit.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()
