# Helpers shared by the subsystem CMakeLists.txt files.

# fewn_add_test(NAME SOURCES... LIBS ...): one GoogleTest executable whose
# cases are discovered by CTest. Tests see the build tree's products through
# FEWN_BUILD_DIR and never touch the user's real registry or class registry.
function(fewn_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    FEWN_BUILD_DIR="${CMAKE_BINARY_DIR}"
    FEWN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120
               ENVIRONMENT "FEWN_CLASS_REGISTRY=${FEWN_BUILD_REGISTRY}")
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
  set_tests_properties(fuzz_corpus.${name} PROPERTIES TIMEOUT 120)
  set_property(GLOBAL APPEND PROPERTY FEWN_FUZZ_TARGETS ${name})
endfunction()
