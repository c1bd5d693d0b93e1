# Shared build rules: every library folder is one target whose sources are
# src/**/*.cpp, and every folder tests/<label>/ becomes one test executable
# whose tests carry <label> (the subsystem) as their CTest label.
#
# The smoke subset: test programs holding one of VESKAR_SMOKE_SUITES (GoogleTest
# suite names, so that moving a folder keeps it) also carry the label "smoke".
# With VESKAR_ALL_TESTS off only they are built by default (not the fuzz
# replays either); CI's normal build compiles the program and benchmarks with
# them and runs them, while every test and replay runs in the sanitizer build.
option(VESKAR_ALL_TESTS "Build every test program by default (off: only the smoke subset)" ON)
set(VESKAR_SMOKE_SUITES RedactEndToEnd)

set(VESKAR_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Unity builds: each target compiles its sources in batches of 8 per
# translation unit, which about halves the compile time of a full build
# (headers and template code are compiled once per batch, not per file).
# File-local helpers therefore need names distinct from those of the files
# next to them (prefix generic ones with the module's name), or the batch
# fails to compile (or, for an overload, picks the neighbour's); and no .cpp
# says `using namespace` at file scope outside a namespace block. A batch
# that fails is named by scripts/build with what to do about it. On by
# default, so that a clash shows in the build of whoever brings it.
option(VESKAR_UNITY "Compile each target's sources in batches (unity build)" ON)

# veskar_test_program(<target>): a program that CTest starts once per test
# (and that never ships) is linked at a fixed address. A position independent
# one spends much of its start in the loader, patching its own addresses
# (about 1.7 million in a sanitizer test program): a sanitizer test process
# that runs no test took 1.17 s of CPU so, 0.63 s at a fixed address, and
# CTest starts about a thousand of them. The shipped program stays position
# independent.
function(veskar_test_program target)
  target_link_options(${target} PRIVATE -no-pie)
endfunction()

function(veskar_apply_options target)
  if(VESKAR_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A class of one file holding a type of that file's unnamed namespace is
    # fine; GCC only warns because the batch, not the file, is the main file.
    # (clang has no such warning, and would warn about the unknown option.)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  endif()
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VESKAR_WARNINGS}>)
  if(VESKAR_SANITIZE)
    # vptr checks are off: libraries built without RTTI (JavaScriptCore,
    # WebKitGTK) call the libstdc++ template code our instrumented objects
    # export, and every such call would be reported as a bad dynamic type.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# How CTest runs a test program. Per test (the default): one CTest entry and
# one process per test, so that `ctest -R <test>` picks single tests. In
# batches (VESKAR_TEST_BATCHES, which scripts/test turns on): a few entries per
# program, each running its share of the tests in one process through
# GoogleTest's sharding. A process of a sanitizer test program costs about
# 0.4 s before its first test, and what a test program makes once (keys,
# documents, a display) is then made once per batch rather than per test:
# the same tests ran in a third to a half of the time so. Every batch writes
# GoogleTest's report of its own tests to <build>/test-results/, from which
# scripts/test-summary counts and names the tests one by one.
option(VESKAR_TEST_BATCHES "Run each test program as a few CTest entries (batches), not one per test" OFF)
# A batch is meant to take about this many seconds in the sanitizer build.
set(VESKAR_BATCH_SECONDS 60)

# veskar_register_tests(<exe> [ONE_PROCESS_PER_TEST] LABELS <label>...
# SOURCES <src>...): the CTest entries of a GoogleTest program, per test or
# in batches (see above). The sources give the number of tests when no
# measured cost is listed for the program in cmake/TestCosts.cmake. A program
# whose tests need a fresh process each (ONE_PROCESS_PER_TEST) is never
# batched.
function(veskar_register_tests exe)
  cmake_parse_arguments(ARG "ONE_PROCESS_PER_TEST" "" "LABELS;SOURCES" ${ARGN})
  list(GET ARG_LABELS 0 label)
  # qpdf's run timeout guards against a hang, not against a loaded machine:
  # under the sanitizers and a full machine a legitimate run (a stand-in
  # writing 512 MiB, say) can outlast the 120 s a user gets.
  set(env QPDF_TIMEOUT_SECS=1200)
  if(NOT VESKAR_TEST_BATCHES OR ARG_ONE_PROCESS_PER_TEST)
    # Listing the tests of a sanitizer build on a loaded machine can outlast
    # the 5 s GoogleTest allows by default, and then no test of the program runs.
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 600
      PROPERTIES LABELS ${label} ENVIRONMENT ${env}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    veskar_test_costs(${exe})
    list(LENGTH ARG_LABELS label_count)
    if(label_count GREATER 1)
      # GoogleTest's discovery passes one label only; the others are set
      # on the discovered tests by a script CTest reads after its list.
      set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
      file(WRITE ${labels_script}
        "if(DEFINED ${exe}_TESTS)\n"
        "  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
        "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
    endif()
    return()
  endif()
  include(${PROJECT_SOURCE_DIR}/cmake/TestCosts.cmake)
  set(seconds "")
  foreach(entry IN LISTS VESKAR_PROGRAM_COSTS)
    if(entry MATCHES "^${exe}=([0-9]+)$")
      set(seconds ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(tests 0)
  foreach(src IN LISTS ARG_SOURCES)
    file(STRINGS ${src} test_lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    list(LENGTH test_lines n)
    math(EXPR tests "${tests} + ${n}")
  endforeach()
  if(seconds STREQUAL "")
    # A program not measured yet: about a second per test.
    set(seconds ${tests})
  endif()
  # A test listed in cmake/TestCosts.cmake as taking half a batch or more is
  # an entry of its own, started first, so that it never holds up the end of
  # a parallel run inside a batch; the batches leave it out.
  set(alone "")
  math(EXPR half "${VESKAR_BATCH_SECONDS} / 2")
  foreach(entry IN LISTS VESKAR_TEST_COSTS)
    if(NOT entry MATCHES "^([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)=([0-9]+)$")
      continue()
    endif()
    set(suite ${CMAKE_MATCH_1})
    set(test ${CMAKE_MATCH_2})
    set(test_cost ${CMAKE_MATCH_3})
    if(test_cost LESS half)
      continue()
    endif()
    foreach(src IN LISTS ARG_SOURCES)
      file(STRINGS ${src} hit REGEX "^[ \t]*TEST(_F)?\\(${suite}, *${test}\\)")
      if(hit)
        add_test(NAME ${suite}.${test} COMMAND ${exe} --gtest_filter=${suite}.${test}
          WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${suite}.${test} PROPERTIES
          LABELS "${ARG_LABELS}" COST ${test_cost} ENVIRONMENT "${env}")
        list(APPEND alone ${suite}.${test})
        math(EXPR seconds "${seconds} - ${test_cost}")
        math(EXPR tests "${tests} - 1")
        break()
      endif()
    endforeach()
  endforeach()
  if(seconds LESS 1)
    set(seconds 1)
  endif()
  if(alone)
    list(JOIN alone ":" excluded)
    string(APPEND env ";GTEST_FILTER=-${excluded}")
  endif()
  math(EXPR batches "(${seconds} + ${VESKAR_BATCH_SECONDS} - 1) / ${VESKAR_BATCH_SECONDS}")
  if(batches GREATER tests)
    set(batches ${tests})
  endif()
  if(batches LESS 1)
    set(batches 1)
  endif()
  math(EXPR cost "(${seconds} + ${batches} - 1) / ${batches}")
  math(EXPR last "${batches} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(name ${exe}/batch-${number}of${batches})
    add_test(NAME ${name}
      COMMAND ${exe} --gtest_output=xml:${PROJECT_BINARY_DIR}/test-results/${exe}-${number}of${batches}.xml
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES
      LABELS "${ARG_LABELS}"
      COST ${cost}
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${batches};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# veskar_test_costs(<exe>): gives the discovered tests of <exe> that
# cmake/TestCosts.cmake lists their cost, so that CTest starts them first.
function(veskar_test_costs exe)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_costs.cmake)
  file(WRITE ${script}
    "include(\"${PROJECT_SOURCE_DIR}/cmake/TestCosts.cmake\")\n"
    "foreach(entry IN LISTS VESKAR_TEST_COSTS)\n"
    "  if(entry MATCHES \"^(.+)=([0-9]+)$\")\n"
    "    set(name \"\${CMAKE_MATCH_1}\")\n"
    "    set(cost \"\${CMAKE_MATCH_2}\")\n"
    "    list(FIND ${exe}_TESTS \"\${name}\" at)\n"
    "    if(at GREATER -1)\n"
    "      set_tests_properties(\"\${name}\" PROPERTIES COST \${cost})\n"
    "    endif()\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# The sanitizer build makes the libraries shared. Linked statically, each of
# its seventy test programs and replays carried its own copy of every library
# it uses, about 190 MB apiece, 11 GB in all: enough to fill a CI machine's
# disk, and the linking of those copies took minutes of a two-core run. The
# normal build, which ships, stays static.
option(VESKAR_SHARED_LIBS "Build the project's libraries as shared libraries" ${VESKAR_SANITIZE})

# veskar_library(<target> [DEPS ...] [PRIVATE_DEPS ...])
function(veskar_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(NOT srcs)
    # A library whose modules have not arrived yet is headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  if(VESKAR_SHARED_LIBS)
    add_library(${target} SHARED ${srcs})
  else()
    add_library(${target} STATIC ${srcs})
  endif()
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  veskar_apply_options(${target})
endfunction()

# veskar_test_folders(<prefix> [DEPS ...] [EXCLUDE ...]): one executable per
# tests/<label>/, except the folders named in EXCLUDE, which the library
# registers itself (a test that needs a service started around it).
function(veskar_test_folders prefix)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/*)
  foreach(label IN LISTS children)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/${label})
    if(NOT IS_DIRECTORY ${dir} OR label STREQUAL "support" OR label STREQUAL "data" OR label IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT tsrcs)
      continue()
    endif()
    set(exe ${prefix}_${label}_tests)
    string(REPLACE "-" "_" exe ${exe})
    list(JOIN VESKAR_SMOKE_SUITES "|" smoke_alternatives)
    set(labels ${label})
    foreach(tsrc IN LISTS tsrcs)
      file(STRINGS ${tsrc} smoke_lines REGEX "^TEST(_F|_P)?\\((${smoke_alternatives}),")
      if(smoke_lines)
        set(labels ${label} smoke)
        break()
      endif()
    endforeach()
    if(VESKAR_ALL_TESTS OR "smoke" IN_LIST labels)
      add_executable(${exe} ${tsrcs})
    else()
      add_executable(${exe} EXCLUDE_FROM_ALL ${tsrcs})
    endif()
    target_link_libraries(${exe} PRIVATE ${ARG_DEPS} veskar_test_support GTest::gtest GTest::gtest_main GTest::gmock)
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_definitions(${exe} PRIVATE
      VESKAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VESKAR_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    veskar_apply_options(${exe})
    veskar_test_program(${exe})
    veskar_register_tests(${exe} LABELS ${labels} SOURCES ${tsrcs})
  endforeach()
endfunction()
