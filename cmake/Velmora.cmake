# Shared build rules of the Velmora modules.

# Project warnings, applied to our own targets only.
function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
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
endfunction()

# velmora_tests(<module> [SERIAL_SERVICE] [SERIAL] [SERVICE_LOCK <name>] [DIR <folder>] [LIBS <targets...>])
# One test program per label: tests/*.cpp (unit), tests/db/*.cpp (db: needs the
# PostgreSQL/MariaDB test services), tests/service/*.cpp (service: needs cupsd, snmpd, ...).
# SERIAL_SERVICE runs the module's service tests one at a time (they load the machine whole);
# SERVICE_LOCK names the lock, so that service tests of two folders run one at a time together.
# SERIAL runs each of the module's tests with no other test beside it (they load the whole
# machine on purpose, and time what it answers meanwhile).
# DIR: the folder of the tests instead of tests/ ("." for the calling folder itself).
function(velmora_tests module)
  if(NOT VELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "SERIAL_SERVICE;SERIAL" "SERVICE_LOCK;DIR" "LIBS" ${ARGN})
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
    target_link_libraries(${exe} PRIVATE ${A_LIBS} velmora_test_process GTest::gtest GTest::gmock GTest::gtest_main
                                         Threads::Threads)
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${exe} PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                              VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    velmora_warnings(${exe})
    # Any test may run a print-event script, which needs the script worker built.
    add_dependencies(${exe} KestrumScript)
    set(serial)
    if(label STREQUAL "service" AND A_SERIAL_SERVICE)
      set(serial RESOURCE_LOCK ${A_SERVICE_LOCK})
    endif()
    if(A_SERIAL)
      set(serial RUN_SERIAL TRUE)
    endif()
    # The timeout only ends a hang: generous for a loaded machine.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${label} TIMEOUT 600 ${serial})
  endforeach()
endfunction()

# GSSAPI of MIT Kerberos, from where Debian's linker finds it by default: its pkg-config file
# names the private folder mit-krb5 instead, which would become the programs' RUNPATH.
find_library(VELMORA_GSSAPI_LIBRARY gssapi_krb5 REQUIRED)
find_path(VELMORA_GSSAPI_INCLUDE_DIR gssapi/gssapi_krb5.h REQUIRED)
add_library(velmora_gssapi INTERFACE IMPORTED)
target_link_libraries(velmora_gssapi INTERFACE ${VELMORA_GSSAPI_LIBRARY})
target_include_directories(velmora_gssapi SYSTEM INTERFACE ${VELMORA_GSSAPI_INCLUDE_DIR})
