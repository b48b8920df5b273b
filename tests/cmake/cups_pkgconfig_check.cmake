# Configures the project against a cups.pc of our own, so that the pkg-config
# lookup of libcups and of CUPS's ServerBin is checked on systems whose libcups
# has no cups.pc (Debian 12) as well. Configure only; it takes a second.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P cups_pkgconfig_check.cmake
foreach(var SOURCE_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/pkgconfig)
# A ServerBin no system uses, to see that it comes from this file.
file(WRITE ${WORK_DIR}/pkgconfig/cups.pc [=[
prefix=/usr
cups_serverbin=${prefix}/libexec/vexo-check

Name: cups
Description: CUPS API Library
Version: 2.5.0
Libs: -lcups
]=])
if(DEFINED ENV{PKG_CONFIG_PATH} AND NOT "$ENV{PKG_CONFIG_PATH}" STREQUAL "")
  set(ENV{PKG_CONFIG_PATH} "${WORK_DIR}/pkgconfig:$ENV{PKG_CONFIG_PATH}")
else()
  set(ENV{PKG_CONFIG_PATH} "${WORK_DIR}/pkgconfig")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build
    -DVEXO_TESTS=OFF -DVEXO_BENCH=OFF -DVEXO_FUZZ=OFF -DVEXO_SANITIZE=OFF
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure with cups.pc failed:\n${out}")
endif()
if(NOT out MATCHES "libcups 2\\.5\\.0 from pkg-config")
  message(FATAL_ERROR "libcups was not taken from cups.pc:\n${out}")
endif()

file(STRINGS ${WORK_DIR}/build/CMakeCache.txt filter_dir REGEX "^VEXO_CUPS_FILTER_DIR:")
if(NOT filter_dir STREQUAL "VEXO_CUPS_FILTER_DIR:STRING=libexec/vexo-check/filter")
  message(FATAL_ERROR "filter directory not from cups_serverbin: ${filter_dir}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
