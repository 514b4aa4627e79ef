# Unity builds: with ORVESSA_UNITY_BUILD on, a target's sources are compiled in batches of
# eight, one translation unit a batch, so the Asio, Beast and JSON templates they share are
# instantiated and optimised once a batch rather than once a file. CI turns it on; the default
# stays the per-file build, which shows a missing include and rebuilds one file when one changes.
# Files of a batch share their anonymous namespaces, so two files of one module may not give
# different things the same name there.
option(ORVESSA_UNITY_BUILD "Compile each target's sources in batches (unity build)" OFF)

function(orvessa_unity_build target)
  if(ORVESSA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()
