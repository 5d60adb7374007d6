# Run with cmake -P; see CMakeLists.txt next to this file.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The schema of the tool's JSON report, as it is in the repository.
set(schema ${prefix}/share/zevavoruri/report.schema.json)
file(READ ${schema} installed_schema)
file(READ ${CMAKE_CURRENT_LIST_DIR}/../../docs/report.schema.json source_schema)
if(NOT installed_schema STREQUAL source_schema)
  message(FATAL_ERROR "${schema} is not the repository's docs/report.schema.json")
endif()

# pkg-config, as a Makefile-style caller would.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig:${prefix}/lib/x86_64-linux-gnu/pkgconfig)
run(pkg-config --cflags --libs zevavoruri)
string(STRIP "${LAST_OUTPUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(c++ -std=c++17 -Wall -Wextra -Werror ${CALLER_DIR}/caller.cpp ${flags} -o ${WORK_DIR}/caller-pc)
file(GLOB libdirs ${prefix}/lib ${prefix}/lib/x86_64-linux-gnu)
string(REPLACE ";" ":" libpath "${libdirs}")
set(ENV{LD_LIBRARY_PATH} "${libpath}")
run(${WORK_DIR}/caller-pc)
if(NOT LAST_OUTPUT MATCHES "download path \\.\nsubject version 5\\.20\n")
  message(FATAL_ERROR "unexpected output of the pkg-config caller:\n${LAST_OUTPUT}")
endif()

# Every public header compiles on its own.
file(GLOB headers ${prefix}/include/zevavoruri/*.hpp)
foreach(h ${headers})
  get_filename_component(name ${h} NAME)
  file(WRITE ${WORK_DIR}/one.cpp "#include <zevavoruri/${name}>\nint main() { return 0; }\n")
  run(c++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I${prefix}/include ${WORK_DIR}/one.cpp)
endforeach()

# find_package, as a CMake caller would.
run(${CMAKE_COMMAND} -S ${CALLER_DIR} -B ${WORK_DIR}/cmake-caller -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-caller)
run(${WORK_DIR}/cmake-caller/caller)

# The tool runs from the installed tree, with its manual pages and completion.
set(pages zevavoruri zevavoruri-acquire zevavoruri-mirror zevavoruri-serve zevavoruri-test-connection
  zevavoruri-remote zevavoruri-verify)
foreach(installed ${DATADIR}/bash-completion/completions/zevavoruri ${DATADIR}/zsh/site-functions/_zevavoruri)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
# man finds every page by its name in the installed tree, as
# "man zevavoruri-acquire" does once the prefix is on the manual path.
find_program(MAN_PROGRAM man REQUIRED)
foreach(page ${pages})
  set(file ${prefix}/${MANDIR}/man1/${page}.1)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${MANDIR}/man1/${page}.1")
  endif()
  run(${MAN_PROGRAM} -M ${prefix}/${MANDIR} -w ${page})
  string(STRIP "${LAST_OUTPUT}" found)
  if(NOT found STREQUAL file)
    message(FATAL_ERROR "man -w ${page} found '${found}', not ${file}")
  endif()
  run(${CMAKE_COMMAND} -E env MANWIDTH=80 ${MAN_PROGRAM} -M ${prefix}/${MANDIR} ${page})
  string(TOUPPER "${page}" title)
  if(NOT LAST_OUTPUT MATCHES "^${title}\\(1\\)")
    message(FATAL_ERROR "man ${page} shows no page of its own:\n${LAST_OUTPUT}")
  endif()
endforeach()
# The sample service is a test and demonstration server: beside the
# library's private programs, not among the commands.
if(EXISTS ${prefix}/${BINDIR}/zevavoruri-sample-service)
  message(FATAL_ERROR "zevavoruri-sample-service is installed in ${BINDIR}/")
endif()
if(NOT EXISTS ${prefix}/${LIBEXECDIR}/zevavoruri/zevavoruri-sample-service)
  message(FATAL_ERROR "not installed: ${LIBEXECDIR}/zevavoruri/zevavoruri-sample-service")
endif()
unset(ENV{LD_LIBRARY_PATH})
run(${prefix}/${BINDIR}/zevavoruri --version)
if(NOT LAST_OUTPUT MATCHES "^zevavoruri [0-9.]+\nlibzevavoruri [0-9.]+\nlibcurl ")
  message(FATAL_ERROR "unexpected output of the installed zevavoruri --version:\n${LAST_OUTPUT}")
endif()
