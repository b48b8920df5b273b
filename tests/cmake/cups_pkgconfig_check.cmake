# Configures the project against a cups.pc of our own, so that the pkg-config
# lookup of libcups and of CUPS's ServerBin is checked on systems whose libcups
# has no cups.pc (Debian 12) as well, with and without cups_serverbin (Debian
# 13's has none). Configure only; it takes a second or two.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P cups_pkgconfig_check.cmake
foreach(var SOURCE_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

set(pkg_config_path "$ENV{PKG_CONFIG_PATH}")

# Configures the project with the cups.pc given and checks the filter directory
# it takes (relative to the prefix /usr).
function(check_cups_pc name pc expected_filter_dir)
  set(work ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work}/pkgconfig)
  file(WRITE ${work}/pkgconfig/cups.pc "${pc}")
  if(NOT "${pkg_config_path}" STREQUAL "")
    set(ENV{PKG_CONFIG_PATH} "${work}/pkgconfig:${pkg_config_path}")
  else()
    set(ENV{PKG_CONFIG_PATH} "${work}/pkgconfig")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/build
      -DVEXO_TESTS=OFF -DVEXO_BENCH=OFF -DVEXO_FUZZ=OFF -DVEXO_SANITIZE=OFF
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: configure with cups.pc failed:\n${out}")
  endif()
  if(NOT out MATCHES "libcups 2\\.5\\.0 from pkg-config")
    message(FATAL_ERROR "${name}: libcups was not taken from cups.pc:\n${out}")
  endif()
  file(STRINGS ${work}/build/CMakeCache.txt filter_dir REGEX "^VEXO_CUPS_FILTER_DIR:")
  if(NOT filter_dir STREQUAL "VEXO_CUPS_FILTER_DIR:STRING=${expected_filter_dir}")
    message(FATAL_ERROR "${name}: filter directory not ${expected_filter_dir}: ${filter_dir}")
  endif()
  file(REMOVE_RECURSE ${work})
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
# A ServerBin no system uses, to see that it comes from this file.
check_cups_pc(serverbin [=[
prefix=/usr
cups_serverbin=${prefix}/libexec/vexo-check

Name: cups
Description: CUPS API Library
Version: 2.5.0
Libs: -lcups
]=] libexec/vexo-check/filter)

# A cups.pc without cups_serverbin (Debian 13's): the ServerBin is cups-config's.
find_program(cups_config cups-config REQUIRED)
execute_process(COMMAND ${cups_config} --serverbin OUTPUT_VARIABLE serverbin
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(RELATIVE_PATH serverbin /usr ${serverbin})
check_cups_pc(no-serverbin [=[
prefix=/usr

Name: cups
Description: CUPS API Library
Version: 2.5.0
Libs: -lcups
]=] ${serverbin}/filter)
file(REMOVE_RECURSE ${WORK_DIR})
