# halvrest_test(NAME name SOURCES ... LIBS ... [QT])
# One test executable per subsystem; tests are listed at test time, not at build time.
# QT: the executable uses the shared main that sets up a headless Qt application.
function(halvrest_test)
  cmake_parse_arguments(T "QT" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/test_env.cpp)
  target_compile_definitions(${T_NAME} PRIVATE
    HALVREST_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" HALVREST_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE test_support_qt ${T_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()
