# Helpers that keep each component's CMakeLists.txt to its sources and dependencies.

# Adds every folder directly under `parent` that has a CMakeLists.txt, so that a new component
# joins the build by having one.
function(corvqxia_add_subdirectories parent)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${parent}/*)
  foreach(child IN LISTS children)
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# corvqxia_component(NAME SOURCES ... DEPS ...): a static library rooted at the repository's lib/.
function(corvqxia_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# corvqxia_test(NAME SOURCES ... DEPS ... [LABEL unit|integration|e2e|native] [ISOLATED]): a
# GoogleTest binary whose tests CTest discovers and runs one process per test, so process-wide
# state never leaks between tests. ISOLATED is for tests that change the computer's accounts: every
# run of the binary goes through tests/native/isolated (private namespaces over copies of /etc,
# /home and /var/log, made anew for each test), its tests are listed when CTest runs rather than
# at build time (the wrapper needs root), and the label is native unless one is given.
function(corvqxia_test name)
  cmake_parse_arguments(ARG "ISOLATED" "LABEL" "SOURCES;DEPS" ${ARGN})
  set(discovery POST_BUILD)
  if(ARG_ISOLATED)
    set(discovery PRE_TEST)
    if(NOT ARG_LABEL)
      set(ARG_LABEL native)
    endif()
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(ARG_ISOLATED)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
                                             ${PROJECT_SOURCE_DIR}/tests/native/isolated)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." PROPERTIES LABELS ${ARG_LABEL}
                       DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${discovery})
endfunction()

# corvqxia_bench(NAME SOURCES ... DEPS ...): a Google Benchmark binary in build/bench/. Each
# benchmark prints its figure beside a reference measured in the same run, as a ratio
# (bench/support/ratio.h), or says that the build is not optimised.
function(corvqxia_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# corvqxia_fuzz(NAME SOURCES ... DEPS ... [CORPUS folder]): a fuzz target defining
# LLVMFuzzerTestOneInput. With CORVQXIA_FUZZ=ON (clang) it is a libFuzzer binary; otherwise it is
# linked with a driver that runs the inputs named on its command line, and CTest runs it over its
# corpus so that every build replays the saved inputs.
function(corvqxia_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(CORVQXIA_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
    if(ARG_CORPUS)
      add_test(NAME fuzz.${name} COMMAND ${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
      set_tests_properties(fuzz.${name} PROPERTIES LABELS unit)
    endif()
  endif()
endfunction()
