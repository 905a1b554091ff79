# Runs one fuzz target briefly: a fresh copy of its seed corpus in WORK, so
# that the corpus in the repository is never changed, then the target over
# it with OPTIONS. Fails when the target reports a finding.
foreach(variable FUZZER CORPUS WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "smoke.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${CORPUS}/ DESTINATION ${WORK}/corpus)
file(GLOB seeds ${WORK}/corpus/*)
list(LENGTH seeds count)
if(count EQUAL 0)
  message(FATAL_ERROR "no seeds in ${CORPUS}")
endif()

execute_process(
  COMMAND ${FUZZER} ${OPTIONS} -artifact_prefix=${WORK}/ -print_final_stats=1 ${WORK}/corpus
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(GLOB findings ${WORK}/crash-* ${WORK}/leak-* ${WORK}/timeout-* ${WORK}/oom-* ${WORK}/slow-unit-*)
  message(FATAL_ERROR "${FUZZER} ended with ${result}; findings: ${findings}")
endif()
