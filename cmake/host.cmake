# The host build: platform-free code only, its tests under sanitizers, fuzz targets, benchmarks.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(TOVIX_SANITIZE)
  set(TOVIX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${TOVIX_SANITIZER_FLAGS})
  add_link_options(${TOVIX_SANITIZER_FLAGS})
endif()

add_library(tovix_hub_pure STATIC ${TOVIX_HUB_PURE_SOURCES})
target_include_directories(tovix_hub_pure PUBLIC ${TOVIX_ROOT})

if(TOVIX_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)

  add_library(tovix_test_support STATIC ${TOVIX_TEST_SUPPORT_PURE})
  target_include_directories(tovix_test_support PUBLIC ${TOVIX_ROOT} ${TOVIX_ROOT}/tests)
  target_link_libraries(tovix_test_support PUBLIC tovix_hub_pure GTest::gtest_main GTest::gmock)

  foreach(file IN LISTS TOVIX_PURE_TESTS)
    tovix_test_names(${file} target name)
    add_executable(${target} ${file})
    target_link_libraries(${target} PRIVATE tovix_test_support)
    tovix_register_gtest(${target} ${name})
  endforeach()

  # Only files named *_win may include Win32 headers.
  add_test(NAME build.pure_split
    COMMAND ${Python3_EXECUTABLE} ${TOVIX_ROOT}/tools/check_pure_split.py ${TOVIX_ROOT}
            --xml ${TOVIX_RESULTS_DIR}/build.pure_split.xml)

  if(EXISTS ${TOVIX_ROOT}/localcloud/tests)
    add_test(NAME localcloud
      COMMAND ${Python3_EXECUTABLE} ${TOVIX_ROOT}/tools/pyunit.py
              --xml ${TOVIX_RESULTS_DIR}/localcloud.xml -s localcloud/tests -t .
      WORKING_DIRECTORY ${TOVIX_ROOT})
    set_tests_properties(localcloud PROPERTIES TIMEOUT 600)
  endif()
endif()

if(TOVIX_FUZZ)
  # Each fuzz/**/name_fuzz.cpp is a libFuzzer target over the platform-free sources.
  set(TOVIX_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  file(GLOB_RECURSE TOVIX_FUZZ_SOURCES CONFIGURE_DEPENDS ${TOVIX_ROOT}/fuzz/*_fuzz.cpp)
  set(TOVIX_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs inside the test run")
  foreach(file IN LISTS TOVIX_FUZZ_SOURCES)
    get_filename_component(stem ${file} NAME_WE)
    add_executable(${stem} ${file} ${TOVIX_HUB_PURE_SOURCES})
    target_include_directories(${stem} PRIVATE ${TOVIX_ROOT})
    target_compile_options(${stem} PRIVATE ${TOVIX_FUZZ_FLAGS})
    target_link_options(${stem} PRIVATE ${TOVIX_FUZZ_FLAGS})
    if(stem MATCHES "^sync_")
      # Sync targets run whole passes on the simulated disk and vault of the tests.
      target_sources(${stem} PRIVATE ${TOVIX_ROOT}/tests/common/sync_sim.cpp)
      target_include_directories(${stem} PRIVATE ${TOVIX_ROOT}/tests)
    endif()
    set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${stem})
    file(MAKE_DIRECTORY ${corpus})
    set(seeds ${TOVIX_ROOT}/fuzz/seeds/${stem})
    if(TOVIX_TESTS)
      add_test(NAME fuzz.${stem}
        COMMAND ${TOVIX_ROOT}/tools/fuzz_smoke.sh $<TARGET_FILE:${stem}> ${TOVIX_FUZZ_SECONDS}
                ${corpus} ${seeds} ${TOVIX_RESULTS_DIR}/fuzz.${stem}.xml)
      set_tests_properties(fuzz.${stem} PROPERTIES TIMEOUT 900)
    endif()
  endforeach()
endif()

if(TOVIX_BENCH)
  find_package(benchmark REQUIRED)
  file(GLOB TOVIX_BENCH_SOURCES CONFIGURE_DEPENDS ${TOVIX_ROOT}/bench/*_bench.cpp)
  foreach(file IN LISTS TOVIX_BENCH_SOURCES)
    get_filename_component(stem ${file} NAME_WE)
    if(stem MATCHES "_win_bench$")
      continue()  # built in the Windows tree
    endif()
    add_executable(${stem} ${file})
    target_link_libraries(${stem} PRIVATE tovix_hub_pure benchmark::benchmark)
  endforeach()
endif()
