# shadekit_add_gtest(NAME SOURCES file... [LIBRARIES target...] [DEFINITIONS NAME=VALUE...]
#                    [DEPENDS target...] [LABELS label...] [TIMEOUT seconds] [OWN_MAIN]
#                    [PROPERTIES property value...])
# One GoogleTest program and its tests: linked with GoogleTest (and its main
# unless OWN_MAIN) and the project's warnings, each test found by
# gtest_discover_tests with the labels, timeout and further properties given.
# Labels: quick for what ./test.sh --quick runs (no display, no Wine), e2e
# for what needs a private display.
include_guard(GLOBAL)
include(GoogleTest)

function(shadekit_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 TEST "OWN_MAIN" "TIMEOUT"
    "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS;LABELS;PROPERTIES")
  add_executable(${name} ${TEST_SOURCES})
  set(gtest GTest::gtest GTest::gtest_main)
  if(TEST_OWN_MAIN)
    set(gtest GTest::gtest)
  endif()
  target_link_libraries(${name} PRIVATE ${TEST_LIBRARIES} ${gtest} project_warnings)
  if(TEST_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${TEST_DEFINITIONS})
  endif()
  if(TEST_DEPENDS)
    add_dependencies(${name} ${TEST_DEPENDS})
  endif()
  set(properties ${TEST_PROPERTIES})
  if(TEST_TIMEOUT)
    list(APPEND properties TIMEOUT ${TEST_TIMEOUT})
  endif()
  if(TEST_LABELS)
    list(APPEND properties LABELS "${TEST_LABELS}")
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
