# Source lists, found by name so that a new file needs no edit here.
#   hub/**/name.cpp            platform-free: built for the host and for Windows
#   hub/**/name_win.cpp        calls Win32: built for Windows only
#   hub/**/name_main_win.cpp   a program's entry point: belongs to that program only
#   tests/**/name_test.cpp     platform-free test: run natively and under Wine
#   tests/**/name_win_test.cpp Win32 test: run under Wine
#   tests/common/*            helpers shared by test programs (same _win rule)

file(GLOB_RECURSE TOVIX_HUB_SOURCES CONFIGURE_DEPENDS ${TOVIX_ROOT}/hub/*.cpp)
set(TOVIX_HUB_PURE_SOURCES "")
set(TOVIX_HUB_WIN_SOURCES "")
foreach(file IN LISTS TOVIX_HUB_SOURCES)
  get_filename_component(stem ${file} NAME_WE)
  if(stem MATCHES "_main_win$")
    continue()
  elseif(stem MATCHES "_win$")
    list(APPEND TOVIX_HUB_WIN_SOURCES ${file})
  else()
    list(APPEND TOVIX_HUB_PURE_SOURCES ${file})
  endif()
endforeach()

file(GLOB_RECURSE TOVIX_TEST_SOURCES CONFIGURE_DEPENDS ${TOVIX_ROOT}/tests/*_test.cpp)
set(TOVIX_PURE_TESTS "")
set(TOVIX_WIN_TESTS "")
foreach(file IN LISTS TOVIX_TEST_SOURCES)
  get_filename_component(stem ${file} NAME_WE)
  if(stem MATCHES "_win_test$")
    list(APPEND TOVIX_WIN_TESTS ${file})
  else()
    list(APPEND TOVIX_PURE_TESTS ${file})
  endif()
endforeach()

file(GLOB TOVIX_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${TOVIX_ROOT}/tests/common/*.cpp)
set(TOVIX_TEST_SUPPORT_PURE "")
set(TOVIX_TEST_SUPPORT_WIN "")
foreach(file IN LISTS TOVIX_TEST_SUPPORT_SOURCES)
  get_filename_component(stem ${file} NAME_WE)
  if(stem MATCHES "_win$")
    list(APPEND TOVIX_TEST_SUPPORT_WIN ${file})
  else()
    list(APPEND TOVIX_TEST_SUPPORT_PURE ${file})
  endif()
endforeach()

# tests/core/json_test.cpp -> target "core_json_test", test name "core.json"
function(tovix_test_names file out_target out_name)
  file(RELATIVE_PATH rel ${TOVIX_ROOT}/tests ${file})
  string(REGEX REPLACE "\\.cpp$" "" rel ${rel})
  string(REPLACE "/" "_" target ${rel})
  string(REGEX REPLACE "_test$" "" name ${rel})
  string(REPLACE "/" "." name ${name})
  set(${out_target} ${target} PARENT_SCOPE)
  set(${out_name} ${name} PARENT_SCOPE)
endfunction()

# Registers a GoogleTest program; its results land as JUnit XML beside the other tests'.
# Further arguments are a launcher command that runs the program (its path is appended).
function(tovix_register_gtest target name)
  set(drive "")
  if(CMAKE_CROSSCOMPILING)
    # Wine maps the Unix root to drive Z:.
    set(drive "Z:")
  endif()
  if(ARGN)
    add_test(NAME ${name} COMMAND ${ARGN} $<TARGET_FILE:${target}>)
  else()
    add_test(NAME ${name} COMMAND ${target})
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "GTEST_OUTPUT=xml:${drive}${TOVIX_RESULTS_DIR}/${name}.xml;TOVIX_SOURCE_DIR=${drive}${TOVIX_ROOT};TOVIX_BUILD_DIR=${drive}${CMAKE_BINARY_DIR}"
    TIMEOUT 300)
endfunction()
