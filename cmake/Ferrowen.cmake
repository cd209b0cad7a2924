# Helpers shared by the subsystem CMakeLists.txt files.

# The settings the products read from the environment. Every test starts
# without them (the caller's own FEWN_ settings, say a private DDE directory,
# would otherwise reach the processes a test starts, and the test's choices
# must be the only ones); the build's class registry is set in their place.
set(FEWN_TEST_CLEARED_SETTINGS
  FEWN_DDE_DIR FEWN_BUFFER_DIR FEWN_REGISTRY_ROOT
  FEWN_PROGRESSBOX_DISPLAY FEWN_PROGRESSBOX_HEADLESS FEWN_PROGRESSBOX_MANUAL_CLOCK)

# fewn_test_environment_changes(OUT): the changes to the caller's environment
# that every test runs with, as CTest's ENVIRONMENT_MODIFICATION list.
function(fewn_test_environment_changes out)
  set(changes "")
  foreach(variable IN LISTS FEWN_TEST_CLEARED_SETTINGS)
    list(APPEND changes "${variable}=unset:")
  endforeach()
  list(APPEND changes "FEWN_CLASS_REGISTRY=set:${FEWN_BUILD_REGISTRY}")
  set(${out} "${changes}" PARENT_SCOPE)
endfunction()

# fewn_add_test(NAME SOURCES... LIBS ...): one GoogleTest executable whose
# cases are discovered by CTest. Tests see the build tree's products through
# FEWN_BUILD_DIR and never touch the user's real registry or class registry.
# With FEWN_TESTS off, NAME is an empty target that nothing builds, so that
# the add_dependencies beside each test still hold.
function(fewn_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT FEWN_TESTS)
    add_custom_target(${name})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    FEWN_BUILD_DIR="${CMAKE_BINARY_DIR}"
    FEWN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
  # The discovered cases get their environment from a second include file,
  # read after the one that adds them: the discovery's PROPERTIES cannot carry
  # a list value.
  fewn_test_environment_changes(changes)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${include_file}"
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT_MODIFICATION \"${changes}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# fewn_register_product(TARGET): after TARGET is built, run its
# self-registration into the build-tree class registry with fewn-regsvr.
function(fewn_register_product target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env FEWN_CLASS_REGISTRY=${FEWN_BUILD_REGISTRY}
            $<TARGET_FILE:fewn-regsvr> $<TARGET_FILE:${target}>
    COMMENT "Registering ${target} in the build-tree class registry"
    VERBATIM)
  add_dependencies(${target} fewn-regsvr)
endfunction()

# fewn_register_executable(TARGET): after TARGET, a local server, is built,
# run its self-registration (TARGET --regserver) into the build-tree class
# registry.
function(fewn_register_executable target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env FEWN_CLASS_REGISTRY=${FEWN_BUILD_REGISTRY}
            $<TARGET_FILE:${target}> --regserver
    COMMENT "Registering ${target} in the build-tree class registry"
    VERBATIM)
endfunction()

# fewn_addin_library(NAME DIR SOURCES... DEPENDS...): the static library of
# one addin/ directory. The add-in's directories form one order (see
# docs/architecture.md); a directory may use only the directories it names in
# DEPENDS, and the build holds it to that twice:
#  - an include of "addin/<dir>/..." naming a directory that is neither its
#    own nor one of DEPENDS stops the configuration;
#  - the library's objects are also linked on their own as a shared object
#    that must resolve every symbol from DEPENDS (-z defs), so a call into a
#    directory above does not link.
function(fewn_addin_library name)
  cmake_parse_arguments(L "" "DIR" "SOURCES;DEPENDS;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPENDS} ${L_LIBS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  set_property(TARGET ${name} PROPERTY FEWN_ADDIN_DIR ${L_DIR})

  set(allowed ${L_DIR})
  foreach(dep IN LISTS L_DEPENDS)
    if(TARGET ${dep})
      get_target_property(dep_dir ${dep} FEWN_ADDIN_DIR)
      if(dep_dir)
        list(APPEND allowed ${dep_dir})
      endif()
    endif()
  endforeach()
  file(GLOB headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(source IN LISTS L_SOURCES headers)
    get_filename_component(path ${source} ABSOLUTE)
    file(STRINGS ${path} includes REGEX "^#include \"addin/[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"addin/([a-z]+)/.*" "\\1" used ${line})
      if(NOT used IN_LIST allowed)
        message(FATAL_ERROR "${path} includes from addin/${used}/, which addin/${L_DIR}/ may not use "
                            "(it may use: ${allowed}); see docs/architecture.md")
      endif()
    endforeach()
  endforeach()

  add_library(${name}_layer_check SHARED $<TARGET_OBJECTS:${name}>)
  target_link_libraries(${name}_layer_check PRIVATE ${L_DEPENDS} ${L_LIBS})
  # clang links its sanitizer runtimes into executables only, so a shared
  # object of a sanitized clang build cannot resolve their symbols itself;
  # there the check is left to the GCC builds (the ThreadSanitizer one in CI).
  if(NOT (FEWN_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${name}_layer_check PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${name}_layer_check PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer_check)
endfunction()

# fewn_add_shell_test(NAME SCRIPT): a test written as a shell script, run with
# the build directory as its argument; it prints "N passed, N failed".
function(fewn_add_shell_test name script)
  if(NOT FEWN_TESTS)
    return()
  endif()
  add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${CMAKE_BINARY_DIR})
  fewn_test_environment_changes(changes)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT_MODIFICATION "${changes}")
endfunction()

# fewn_add_fuzz_target(NAME SOURCES... LIBS...): one fuzz target, the file
# defining LLVMFuzzerTestOneInput and the libraries it calls. Its seed corpus
# is fuzz/corpus/NAME (every file in it an input). With libFuzzer the target
# is a fuzzer (scripts/fuzz.sh runs it); without, it is linked to a driver
# that runs each input once. Either way CTest replays the seed corpus, so an
# input that once crashed stays a regression test.
function(fewn_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_definitions(${name} PRIVATE FEWN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(FEWN_LIBFUZZER)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE fewn_fuzz_replay)
  endif()
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus ${corpus}")
  endif()
  if(FEWN_LIBFUZZER)
    add_test(NAME fuzz_corpus.${name} COMMAND ${name} -runs=0 ${corpus})
  else()
    add_test(NAME fuzz_corpus.${name} COMMAND ${name} ${corpus})
  endif()
  fewn_test_environment_changes(changes)
  set_tests_properties(fuzz_corpus.${name} PROPERTIES TIMEOUT 120 ENVIRONMENT_MODIFICATION "${changes}")
  set_property(GLOBAL APPEND PROPERTY FEWN_FUZZ_TARGETS ${name})
endfunction()
