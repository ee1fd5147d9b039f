# Shared build rules of the Velmora modules.

# Project warnings, applied to our own targets only.
function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# The standard library headers the code includes everywhere, precompiled once for each library
# and for the test programs (velmora_test_headers): parsed in every source file, they took a good
# part of the build's time.
set(VELMORA_STANDARD_HEADERS
    algorithm atomic chrono condition_variable cstdint cstring filesystem fstream
    functional map memory mutex optional set sstream string thread vector)

function(velmora_library_headers target)
  # C++ only: a library may hold C sources too.
  set(headers)
  foreach(header IN LISTS VELMORA_STANDARD_HEADERS)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# velmora_library(<name> [DEPS <targets...>])
# A static library of every .cpp below the calling folder, except those under tests/,
# fuzz/, bench/ and qt/ (Qt code is a library of its own, so only its users link Qt). Headers are included from the repository root ("common/Amount.h").
function(velmora_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # Anchored to this folder: the checkout itself may lie below a folder of those names.
  list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/(.*/)?(tests|fuzz|bench|qt)/")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  velmora_warnings(${name})
  velmora_library_headers(${name})
endfunction()

# The test programs' code is built at -Og, not at the level of the build type: their bodies
# are large expansions of the test macros, whose optimisation took most of the build's time.
# What they test (the libraries) keeps the build type's level; the sanitizers apply alike.
set(VELMORA_TEST_OPTIMIZE -Og CACHE STRING "Optimisation of the test programs' own code (empty: the build type's)")
# The sanitised test programs are linked by lld (package lld) where it is there: a fraction of
# ld.bfd's time. The installed programs keep the system's linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELMORA_HAVE_LLD)

# velmora_test_program(<target>)
# What every test program shares: GoogleTest, the test process's set-up, the folders it is told,
# its output folder, the test code's optimisation, and the precompiled headers (GoogleTest and the
# standard library, made once for all test programs: velmora_test_headers at the end of configure).
function(velmora_test_program exe)
  target_link_libraries(${exe} PRIVATE velmora_test_process GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${exe} PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                            VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # -pthread on all of them (not only where a library's flags bring it): it defines _REENTRANT,
  # which the precompiled headers must find as they were made.
  target_compile_options(${exe} PRIVATE ${VELMORA_TEST_OPTIMIZE} -pthread)
  if(VELMORA_HAVE_LLD)
    target_link_options(${exe} PRIVATE -fuse-ld=lld)
  endif()
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  velmora_warnings(${exe})
  set_property(GLOBAL APPEND PROPERTY VELMORA_TEST_PROGRAMS ${exe})
  get_property(deferred GLOBAL PROPERTY VELMORA_TEST_HEADERS_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY VELMORA_TEST_HEADERS_DEFERRED TRUE)
    # Once every program's libraries are known (some are added after velmora_tests).
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velmora_test_headers)
  endif()
endfunction()

# Whether a target's code is built position-independent (-fPIC, as Qt asks of its users) rather
# than as a PIE: a precompiled header serves only code built the same way.
function(_velmora_builds_pic target out)
  set(todo ${target})
  set(seen)
  set(pic FALSE)
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt[0-9]*::")
      set(pic TRUE)
      break()
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(options ${t} INTERFACE_COMPILE_OPTIONS)
    get_target_property(ipic ${t} INTERFACE_POSITION_INDEPENDENT_CODE)
    if(options MATCHES "-fPIC" OR ipic)
      set(pic TRUE)
      break()
    endif()
    set(libs)
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND libs ${interface})
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib MATCHES "^[A-Za-z0-9_:.+-]+$")
        list(APPEND todo ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${pic} PARENT_SCOPE)
endfunction()

# The precompiled headers of the test programs: one object library per way of building (PIE, or
# -fPIC for the programs on Qt), with the test programs' own flags, and every test program reusing
# the one that fits.
function(velmora_test_headers)
  get_property(programs GLOBAL PROPERTY VELMORA_TEST_PROGRAMS)
  if(NOT programs)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/velmora_test_headers.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The origin of the test programs' precompiled headers.\n")
  endif()
  foreach(exe IN LISTS programs)
    _velmora_builds_pic(${exe} pic)
    if(pic)
      set(origin velmora_test_headers_pic)
    else()
      set(origin velmora_test_headers_pie)
    endif()
    if(NOT TARGET ${origin})
      add_library(${origin} OBJECT ${source})
      target_link_libraries(${origin} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
      target_compile_definitions(${origin} PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                   VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
      target_compile_options(${origin} PRIVATE ${VELMORA_TEST_OPTIMIZE} -pthread)
      velmora_warnings(${origin})
      if(pic)
        set_target_properties(${origin} PROPERTIES POSITION_INDEPENDENT_CODE ON)
      else()
        # As an executable's code is built.
        set_target_properties(${origin} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${origin} PRIVATE -fPIE)
      endif()
      list(TRANSFORM VELMORA_STANDARD_HEADERS PREPEND "<" OUTPUT_VARIABLE standard)
      list(TRANSFORM standard APPEND ">")
      target_precompile_headers(${origin} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${standard})
    endif()
    target_precompile_headers(${exe} REUSE_FROM ${origin})
  endforeach()
endfunction()

# The cost of a test that takes a service lock (SERIAL_SERVICE): above any test's own estimate
# (COSTS), below the packaging test that is started first of all.
set(VELMORA_LOCKED_TEST_COST 1000)
# How many of the tests that share a service lock run at once. Each drives a real connector and
# scheduler, but mostly waits on them (restarts, retries, the gate's door): one at a time, their
# chain alone outlasted the rest of the suite on two cores.
set(VELMORA_SERVICE_LANES 2 CACHE STRING "Tests of one service lock that run at once")

# velmora_tests(<module> [SERIAL_SERVICE] [SERIAL] [SERVICE_LOCK <name>] [DIR <folder>] [LIBS <targets...>]
#               [COSTS <regex> <seconds>...])
# One test program per label: tests/*.cpp (unit), tests/db/*.cpp (db: needs the
# PostgreSQL/MariaDB test services), tests/service/*.cpp (service: needs cupsd, snmpd, ...).
# SERIAL_SERVICE runs the module's service tests a few at a time (VELMORA_SERVICE_LANES: they load
# the machine); SERVICE_LOCK names the lock, so that the service tests of two folders share it.
# SERIAL runs each of the module's tests with no other test beside it (they load the whole
# machine on purpose, and time what it answers meanwhile).
# DIR: the folder of the tests instead of tests/ ("." for the calling folder itself).
# COSTS: the long tests' estimated times, so that ctest starts them first (velmora_discover_tests).
function(velmora_tests module)
  if(NOT VELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "SERIAL_SERVICE;SERIAL" "SERVICE_LOCK;DIR" "LIBS;COSTS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR tests)
  endif()
  if(NOT A_SERVICE_LOCK)
    set(A_SERVICE_LOCK ${module}_service)
  endif()
  foreach(label unit db service)
    if(label STREQUAL "unit")
      set(pattern ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.cpp)
    else()
      set(pattern ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/${label}/*.cpp)
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${pattern})
    if(NOT srcs)
      continue()
    endif()
    set(exe ${module}_${label}_tests)
    add_executable(${exe} ${srcs})
    target_link_libraries(${exe} PRIVATE ${A_LIBS} GTest::gtest_main)
    velmora_test_program(${exe})
    # Any test may run a print-event script, which needs the script worker built.
    add_dependencies(${exe} KestrumScript)
    set(schedule)
    set(lanes)
    set(costs ${A_COSTS})
    if(label STREQUAL "service" AND A_SERIAL_SERVICE)
      # Taking the lock one after another, these tests hold one core for a long time together:
      # they start first and follow each other, or the last of them are the run's tail. All of
      # them keep that cost: one of them estimated lower would let other tests in between.
      set(schedule COST ${VELMORA_LOCKED_TEST_COST})
      set(costs)
      set(lanes LANES ${A_SERVICE_LOCK} ${VELMORA_SERVICE_LANES})
    endif()
    if(A_SERIAL)
      # Alone, such a test starts only when nothing else runs: after the others, whatever its cost.
      set(schedule RUN_SERIAL TRUE)
    endif()
    # The timeout only ends a hang: generous for a loaded machine.
    velmora_discover_tests(${exe} COSTS ${costs} ${lanes} PROPERTIES LABELS ${label} TIMEOUT 600 ${schedule})
  endforeach()
endfunction()

# velmora_discover_tests(<program> [TEST_FILTER <filter>] [LIST <variable>]
#                        [COSTS <regex> <seconds>...] [LANES <lock> <count>] PROPERTIES <properties...>)
# The program's tests, listed when ctest starts. ctest starts the tests of the highest COST first
# and knows a test's time only from an earlier run, which a fresh clone never had: without a
# cost, a long test may start last and run alone on one core at the end of the run. COSTS gives
# the tests whose name matches a pattern (the first that matches) their estimated seconds.
# LANES deals the tests in turn to <count> resource locks named <lock>_<n>: at most <count> of
# them run at once, with those of other programs given the same lock.
# LIST names the variable of the tests' names (by default <program>_TESTS): one per call.
function(velmora_discover_tests exe)
  cmake_parse_arguments(A "" "TEST_FILTER;LIST" "COSTS;LANES;PROPERTIES" ${ARGN})
  if(NOT A_LIST)
    set(A_LIST ${exe}_TESTS)
  endif()
  set(filter)
  if(A_TEST_FILTER)
    set(filter TEST_FILTER ${A_TEST_FILTER})
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter} TEST_LIST ${A_LIST}
                       PROPERTIES ${A_PROPERTIES})
  # Read by ctest after the program's own list, whose variable names its tests.
  set(script)
  if(A_COSTS)
    list(LENGTH A_COSTS count)
    math(EXPR odd "${count} % 2")
    if(odd)
      message(FATAL_ERROR "velmora_discover_tests(${exe}): COSTS takes pairs of a pattern and seconds")
    endif()
    string(APPEND script "foreach(velmora_test IN LISTS ${A_LIST})\n")
    set(keyword if)
    while(A_COSTS)
      list(POP_FRONT A_COSTS pattern cost)
      string(APPEND script "  ${keyword}(velmora_test MATCHES [==[${pattern}]==])\n"
                           "    set_tests_properties(\"\${velmora_test}\" PROPERTIES COST ${cost})\n")
      set(keyword elseif)
    endwhile()
    string(APPEND script "  endif()\nendforeach()\n")
  endif()
  if(A_LANES)
    list(LENGTH A_LANES count)
    if(NOT count EQUAL 2)
      message(FATAL_ERROR "velmora_discover_tests(${exe}): LANES takes a lock and a count")
    endif()
    list(GET A_LANES 0 lock)
    list(GET A_LANES 1 lanes)
    # In turn, not by fixture: the long tests of one fixture go to every lane.
    string(APPEND script "set(velmora_lane 0)\n"
                         "foreach(velmora_test IN LISTS ${A_LIST})\n"
                         "  set_tests_properties(\"\${velmora_test}\" PROPERTIES RESOURCE_LOCK ${lock}_\${velmora_lane})\n"
                         "  math(EXPR velmora_lane \"(\${velmora_lane} + 1) % ${lanes}\")\n"
                         "endforeach()\n")
  endif()
  if(NOT script)
    return()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${A_LIST}_schedule.cmake)
  file(CONFIGURE OUTPUT ${file} CONTENT "${script}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# GSSAPI of MIT Kerberos, from where Debian's linker finds it by default: its pkg-config file
# names the private folder mit-krb5 instead, which would become the programs' RUNPATH.
find_library(VELMORA_GSSAPI_LIBRARY gssapi_krb5 REQUIRED)
find_path(VELMORA_GSSAPI_INCLUDE_DIR gssapi/gssapi_krb5.h REQUIRED)
add_library(velmora_gssapi INTERFACE IMPORTED)
target_link_libraries(velmora_gssapi INTERFACE ${VELMORA_GSSAPI_LIBRARY})
target_include_directories(velmora_gssapi SYSTEM INTERFACE ${VELMORA_GSSAPI_INCLUDE_DIR})
