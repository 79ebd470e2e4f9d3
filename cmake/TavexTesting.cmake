# tavex_add_test(name command [arguments...]): a CTest test whose temporaries (TMPDIR) lie in a
# folder of its own in the build folder, emptied at its start (scripts/test-temporaries.sh), and
# which runs on an X server of its own: tests running side by side share no pointer or focus.
function(tavex_add_test name)
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/test-temporaries.sh
    ${CMAKE_BINARY_DIR}/test-temporaries/${name} ${PROJECT_SOURCE_DIR}/scripts/private-display.sh
    ${ARGN})
endfunction()

# tavex_add_qtest(name SOURCES a.cpp ... LIBS lib ... [TIMEOUT seconds] [PARTS n]): one Qt Test
# executable, registered with CTest; with PARTS, as n tests name-1 ... name-n that share its rows
# and run side by side (scripts/test-part.sh).
function(tavex_add_qtest name)
  cmake_parse_arguments(T "" "TIMEOUT;PARTS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  tavex_target_defaults(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_PARTS)
    tavex_add_test(${name} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    return()
  endif()
  foreach(part RANGE 1 ${T_PARTS})
    tavex_add_test(${name}-${part} ${PROJECT_SOURCE_DIR}/scripts/test-part.sh ${part}/${T_PARTS}
      $<TARGET_FILE:${name}>)
    set_tests_properties(${name}-${part} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endforeach()
endfunction()
