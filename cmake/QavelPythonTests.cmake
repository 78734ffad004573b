# Python test suites (unittest) as ctest tests, one a test case.
#
# Each test_ method of a suite is a ctest test of its own, found in the suite's file when CMake
# configures; a change to the file configures again. A test_ method must sit in a class, at the
# class's first indentation level: anything else stops the configuration rather than never run.
#   qavel_add_python_tests(FILE PREFIX TIMEOUT seconds [LABELS labels...] [RESOURCE_LOCK name]
#                          [ENVIRONMENT NAME=VALUE...])
# ENVIRONMENT adds settings of the suite's own (the same file registered twice under two prefixes
# runs its cases twice, e.g. once with QAVEL_VIEWER_ARGS=--low-cpu).
function(qavel_add_python_tests suite prefix)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT;RESOURCE_LOCK" "LABELS;ENVIRONMENT")
  set(file ${CMAKE_CURRENT_SOURCE_DIR}/${suite})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines REGEX "^[ \t]*(class|def) ")
  set(class "")
  set(cases "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^class ([A-Za-z_][A-Za-z0-9_]*)")
      set(class ${CMAKE_MATCH_1})
    elseif(line MATCHES "^    def (test_[A-Za-z0-9_]*)")
      if(class STREQUAL "")
        message(FATAL_ERROR "${suite}: ${CMAKE_MATCH_1} is outside any class")
      endif()
      set(case ${CMAKE_MATCH_1})
      add_test(NAME ${prefix}.${case}
        COMMAND /usr/bin/python3 ${file} -v ${class}.${case})
      list(APPEND cases ${prefix}.${case})
    elseif(line MATCHES "def test_")
      message(FATAL_ERROR "${suite}: cannot tell the class of: ${line}")
    endif()
  endforeach()
  if(cases STREQUAL "")
    message(FATAL_ERROR "${suite}: no test_ methods found")
  endif()
  # The programs under test, wherever the build put them; and no settings file of the user's
  # (a folder that is never made): a test that wants one gives its own.
  set_tests_properties(${cases} PROPERTIES TIMEOUT ${arg_TIMEOUT} ENVIRONMENT
    "QAVEL_VIEWER=$<TARGET_FILE:qavel-viewer>;QAVEL_SIM=$<TARGET_FILE:qavel-sim>;QAVEL_CAPTURE=$<TARGET_FILE:qavel-capture>;QAVEL_VERSION=${PROJECT_VERSION};XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/no-settings;${arg_ENVIRONMENT}")
  if(arg_LABELS)
    set_property(TEST ${cases} PROPERTY LABELS ${arg_LABELS})
  endif()
  if(arg_RESOURCE_LOCK)
    set_property(TEST ${cases} PROPERTY RESOURCE_LOCK ${arg_RESOURCE_LOCK})
  endif()
endfunction()
