# karvo_test(<name> SOURCES <files...> LIBS <targets...> [SERVICES])
# One GoogleTest executable, its cases discovered into ctest. SERVICES makes
# every case wait for the loopback test servers (scripts/services) and gives
# it KARVO_TEST_SERVICES, the folder whose services.env describes them.
function(karvo_test name)
  cmake_parse_arguments(ARG "SERVICES" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} karvo_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  # One variable only: gtest_discover_tests splits a property list at its
  # semicolons. The source and build folders are compiled into the support library.
  set(props ENVIRONMENT "KARVO_TEST_SERVICES=${KARVO_SERVICES_DIR}")
  if(ARG_SERVICES)
    list(APPEND props FIXTURES_REQUIRED karvo_services)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# karvo_library(<name> <sources...>): a static library of this repository,
# included by path from the repository root.
function(karvo_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC karvo_base)
endfunction()
