# Run with cmake -P; see CMakeLists.txt next to this file. Says "SKIP:"
# (which the test takes as skipped) where systemd-analyze is missing or cannot run.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${err}")
endif()

set(unit ${prefix}/lib/systemd/system/zevavoruri-serve.service)
if(NOT EXISTS ${unit})
  message(FATAL_ERROR "not installed: lib/systemd/system/zevavoruri-serve.service")
endif()
file(READ ${unit} text)
if(NOT text MATCHES "\nExecStart=${prefix}/${BINDIR}/zevavoruri serve ")
  message(FATAL_ERROR "the unit does not start the installed program ${prefix}/${BINDIR}/zevavoruri:\n${text}")
endif()

find_program(analyze systemd-analyze)
if(NOT analyze)
  message(FATAL_ERROR "SKIP: systemd-analyze not found (Debian package systemd): the unit is installed but not verified")
endif()
# The manual page is checked with the installed tree, outside man's path.
execute_process(COMMAND ${analyze} verify --man=no ${unit} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 AND "${out}${err}" STREQUAL "")
  return()
endif()
# Where there is no system manager to ask, say so rather than fail.
if("${err}" MATCHES "Failed to (connect|initialize manager)|System has not been booted with systemd")
  message(FATAL_ERROR "SKIP: systemd-analyze cannot run here: ${err}")
endif()
# systemd-analyze warns about what it ignores and still exits 0: any word from it is a fault.
message(FATAL_ERROR "systemd-analyze verify ${unit} (exit ${rc}):\n${out}${err}")
