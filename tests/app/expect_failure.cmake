# Runs one test of a test program against a build of the printer application
# without one of its mends and passes when that test fails, with EXPECTED in
# what it says: the failure the mend prevents, not any other. With GLIBC, on an
# older glibc it says that the machine shows no such fault (the test is then
# skipped).
#   cmake -DPROGRAM=... -DTEST=Suite.Name -DAPP=... -DEXPECTED=text [-DGLIBC=2.41]
#         -P expect_failure.cmake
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
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env VEXO_TEST_APP_PATH=${APP} ${PROGRAM} --gtest_filter=${TEST}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
string(FIND "${out}" "[  FAILED  ] ${TEST}" failed)
string(FIND "${out}" "${EXPECTED}" expected)
if(status EQUAL 0 OR failed EQUAL -1)
  message(FATAL_ERROR "${TEST} did not fail without the mend: it does not prove it")
elseif(expected EQUAL -1)
  message(FATAL_ERROR "${TEST} failed without the mend, but not with: ${EXPECTED}")
endif()
message("${TEST} failed without the mend, with: ${EXPECTED}")
