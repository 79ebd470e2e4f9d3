# tavex_add_qtest(name SOURCES a.cpp ... LIBS lib ...): one Qt Test executable, registered with CTest.
function(tavex_add_qtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  tavex_target_defaults(${name})
  # Each test gets an X server of its own: tests running side by side share no pointer or focus.
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/private-display.sh $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
