# Runs one test of a test program against a build of the printer application
# without one of its mends and passes when that test fails, with one of the
# texts of EXPECTED (separated by "|") in what it says: the failure the mend
# prevents, not any other. A fault that shows only now and then (a race) is
# given REPEAT runs to show. With GLIBC, on an older glibc, and with
# UNLESS_PRESENT, when that file is there, it says that the machine shows no
# such fault (the test is then skipped).
#   cmake -DPROGRAM=... -DTEST=Suite.Name -DAPP=... -DEXPECTED=text [-DREPEAT=n]
#         [-DGLIBC=2.41] [-DUNLESS_PRESENT=path] -P expect_failure.cmake
foreach(name PROGRAM TEST APP EXPECTED)
  if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
    message(FATAL_ERROR "expect_failure.cmake: ${name} is not given")
  endif()
endforeach()
if(GLIBC)
  execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE libc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^glibc " "" version "${libc}")
  if(version VERSION_LESS GLIBC)
    message("the fault shows with glibc ${GLIBC} and later; ${libc} shows no such fault on "
            "this machine")
    return()
  endif()
endif()
if(UNLESS_PRESENT AND EXISTS "${UNLESS_PRESENT}")
  message("the fault shows only without ${UNLESS_PRESENT}, which is there: it shows no such "
          "fault on this machine")
  return()
endif()
if(NOT REPEAT)
  set(REPEAT 1)
endif()
string(REPLACE "|" ";" texts "${EXPECTED}")

foreach(run RANGE 1 ${REPEAT})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env VEXO_TEST_APP_PATH=${APP} ${PROGRAM} --gtest_filter=${TEST}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(FIND "${out}" "[  FAILED  ] ${TEST}" failed)
  set(runs ${run})
  if(NOT status EQUAL 0 OR NOT failed EQUAL -1)
    break()
  endif()
endforeach()
message("${out}")
if(status EQUAL 0 OR failed EQUAL -1)
  message(FATAL_ERROR "${TEST} did not fail without the mend (${REPEAT} runs): it does not "
                      "prove it")
endif()
foreach(text ${texts})
  string(FIND "${out}" "${text}" found)
  if(NOT found EQUAL -1)
    message("${TEST} failed without the mend (run ${runs}), with: ${text}")
    return()
  endif()
endforeach()
message(FATAL_ERROR "${TEST} failed without the mend, but with none of: ${EXPECTED}")
