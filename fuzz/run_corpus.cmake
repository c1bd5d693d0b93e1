# Runs one corpus once through a target's libFuzzer binary, with the limits
# of a campaign. A missing or empty corpus folder fails: libFuzzer would run
# it as one empty input and pass. Arguments: FUZZER, CORPUS.
file(GLOB_RECURSE inputs LIST_DIRECTORIES false "${CORPUS}/*")
# libFuzzer runs the empty input by itself and does not list empty files.
set(count 0)
foreach(input IN LISTS inputs)
  file(SIZE "${input}" size)
  if(size GREATER 0)
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "corpus folder ${CORPUS} is missing or holds no inputs")
endif()
execute_process(COMMAND ${FUZZER} -runs=0 -rss_limit_mb=2048 -timeout=10 ${CORPUS}
                RESULT_VARIABLE fuzz_rc ERROR_VARIABLE fuzz_log)
if(NOT fuzz_rc EQUAL 0)
  message(FATAL_ERROR "running ${CORPUS} through ${FUZZER} failed (${fuzz_rc}):\n${fuzz_log}")
endif()
# libFuzzer reports how many inputs it read; fewer than the folder holds
# (empty ones aside) would mean part of the corpus was never run.
string(REGEX MATCH "seed corpus: files: ([0-9]+)" seen "${fuzz_log}")
if(NOT seen OR NOT CMAKE_MATCH_1 EQUAL count)
  message(FATAL_ERROR "${FUZZER} read ${CMAKE_MATCH_1} of the ${count} inputs in ${CORPUS}:\n${fuzz_log}")
endif()
message(STATUS "${count} inputs of ${CORPUS} run through ${FUZZER}")
