# Shared build settings: warnings, sanitizers, and helpers for library and test targets.

set(TAVELIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)

if(TAVELIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # gcc leaves out --as-needed when sanitizing: OpenCV's contrib modules would then bring highgui's Qt 5 into Qt 6 programs.
  add_link_options(-Wl,--as-needed)
endif()

# tavelin_library(NAME tavelin_x SOURCES ... DEPS ...): one library per source folder.
function(tavelin_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SOURCES})
  target_compile_options(${L_NAME} PRIVATE ${TAVELIN_WARNINGS})
  target_include_directories(${L_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${L_NAME} PUBLIC ${L_DEPS} ${L_SYSTEM_DEPS})
endfunction()

# tavelin_test(NAME t SOURCES ... DEPS ... [CORE]): one GoogleTest executable per folder.
# CORE tests also run in the sanitizer tree.
function(tavelin_test)
  cmake_parse_arguments(T "CORE" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if((TAVELIN_CORE_ONLY AND NOT T_CORE) OR NOT T_SOURCES)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${TAVELIN_WARNINGS})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    TAVELIN_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    TAVELIN_TEST_OUTPUT="${CMAKE_BINARY_DIR}/test-output")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  set(labels ${T_LABELS})
  if(T_CORE)
    list(APPEND labels core)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}"
    ENVIRONMENT "TAVELIN_RESOURCES=${TAVELIN_RESOURCE_DIR};QT_QPA_PLATFORM=offscreen")
endfunction()

# tavelin_bench(NAME b SOURCES ... DEPS ...): a Google Benchmark program, never run as a test.
function(tavelin_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_compile_options(${B_NAME} PRIVATE ${TAVELIN_WARNINGS})
  target_include_directories(${B_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${B_NAME} PRIVATE ${B_DEPS} benchmark::benchmark)
  target_compile_definitions(${B_NAME} PRIVATE
    TAVELIN_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
endfunction()
