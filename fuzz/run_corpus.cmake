# Runs one corpus through a target's replay driver (which refuses a missing or
# empty folder) and then once through its libFuzzer binary, with the limits
# of a campaign. Arguments: REPLAY, FUZZER, CORPUS.
execute_process(COMMAND ${REPLAY} ${CORPUS} RESULT_VARIABLE replay_rc)
if(NOT replay_rc EQUAL 0)
  message(FATAL_ERROR "replaying ${CORPUS} failed: ${replay_rc}")
endif()
execute_process(COMMAND ${FUZZER} -runs=0 -rss_limit_mb=2048 -timeout=10 ${CORPUS}
                RESULT_VARIABLE fuzz_rc ERROR_VARIABLE fuzz_log)
if(NOT fuzz_rc EQUAL 0)
  message(FATAL_ERROR "running ${CORPUS} through ${FUZZER} failed (${fuzz_rc}):\n${fuzz_log}")
endif()
