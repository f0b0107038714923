# The Windows build: the programs and every test program.

add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000)

if(MINGW)
  add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-cast-function-type)
  # Every .exe stands alone on a clean Windows: no libgcc, libstdc++ or winpthread DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
elseif(MSVC)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  add_compile_options(/W4 /utf-8 /permissive-)
endif()

if(CMAKE_CROSSCOMPILING)
  # Test programs run under Wine; tools/winerun adds the prefix, the display and a time limit.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVIX_ROOT}/tools/winerun)
endif()

set(TOVIX_WIN_SYSTEM_LIBS
  winhttp bcrypt shlwapi shell32 ole32 oleaut32 uuid comctl32 comdlg32 gdi32 user32 advapi32 mpr)

add_library(tovix_hub_pure STATIC ${TOVIX_HUB_PURE_SOURCES})
target_include_directories(tovix_hub_pure PUBLIC ${TOVIX_ROOT})

add_library(tovix_hub_win STATIC ${TOVIX_HUB_WIN_SOURCES})
target_include_directories(tovix_hub_win PUBLIC ${TOVIX_ROOT})
target_link_libraries(tovix_hub_win PUBLIC tovix_hub_pure ${TOVIX_WIN_SYSTEM_LIBS})

# Programs are added here as their Parts land; each is placed in build/bin.
function(tovix_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOVIX_BIN_DIR})
endfunction()

if(TOVIX_TESTS)
  enable_testing()
  set(TOVIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built with this toolchain")
  if(EXISTS ${TOVIX_GTEST_SOURCE}/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    add_subdirectory(${TOVIX_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)
    set(TOVIX_GTEST_MAIN gtest_main)
    set(TOVIX_GMOCK gmock)
  else()
    find_package(GTest REQUIRED)
    set(TOVIX_GTEST_MAIN GTest::gtest_main)
    set(TOVIX_GMOCK GTest::gmock)
  endif()

  add_library(tovix_test_support STATIC ${TOVIX_TEST_SUPPORT_PURE} ${TOVIX_TEST_SUPPORT_WIN})
  target_include_directories(tovix_test_support PUBLIC ${TOVIX_ROOT} ${TOVIX_ROOT}/tests)
  target_link_libraries(tovix_test_support PUBLIC tovix_hub_win ${TOVIX_GTEST_MAIN} ${TOVIX_GMOCK} crypt32 ws2_32)

  # Platform-free tests run here too: Windows' C library and 32-bit long differ from Linux's.
  foreach(file IN LISTS TOVIX_PURE_TESTS TOVIX_WIN_TESTS)
    tovix_test_names(${file} target name)
    add_executable(${target} ${file})
    target_link_libraries(${target} PRIVATE tovix_test_support)
    if(target MATCHES "_cloud_win_test$" AND CMAKE_CROSSCOMPILING)
      # tests/x/name_cloud_win_test.cpp runs with localcloud servers of its own, started outside
      # Wine by tools/with-localcloud and handed over in TOVIX_LOCALCLOUD_* variables.
      tovix_register_gtest(${target} ${name} ${TOVIX_ROOT}/tools/with-localcloud -- ${CMAKE_CROSSCOMPILING_EMULATOR})
    else()
      tovix_register_gtest(${target} ${name})
    endif()
    if(file MATCHES "_win_test\\.cpp$")
      # Win32 tests share the prefix's registry, mutexes and windows: one at a time.
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_user_state)
    endif()
  endforeach()
endif()

if(TOVIX_TESTS)
  # Helper programs of the tests: tests/**/name_main_win.cpp builds name.exe in the build tree.
  file(GLOB_RECURSE TOVIX_TEST_PROGRAMS CONFIGURE_DEPENDS ${TOVIX_ROOT}/tests/*_main_win.cpp)
  foreach(file IN LISTS TOVIX_TEST_PROGRAMS)
    get_filename_component(stem ${file} NAME_WE)
    string(REGEX REPLACE "_main_win$" "" program ${stem})
    file(READ ${file} program_source)
    if(program_source MATCHES "wWinMain")
      add_executable(${program} WIN32 ${file})  # a windowed program without a console
    else()
      add_executable(${program} ${file})
    endif()
    target_link_libraries(${program} PRIVATE tovix_hub_win)
    if(MINGW)
      target_link_options(${program} PRIVATE -municode)
    endif()
  endforeach()
endif()

find_program(TOVIX_OSSLSIGNCODE osslsigncode)
find_program(TOVIX_OPENSSL openssl)
if(TOVIX_TESTS AND TARGET started AND TOVIX_OSSLSIGNCODE AND TOVIX_OPENSSL AND CMAKE_HOST_UNIX)
  # Signed, spoilt and unsigned copies of the stand-in program, for the signature check's tests
  # (made on the build machine with openssl and osslsigncode).
  set(TOVIX_SIGNED_PROGRAMS ${CMAKE_BINARY_DIR}/signed/started_signed.exe ${CMAKE_BINARY_DIR}/signed/started_tampered.exe
      ${CMAKE_BINARY_DIR}/signed/started_unsigned.exe ${CMAKE_BINARY_DIR}/signed/test_authority.der)
  add_custom_command(OUTPUT ${TOVIX_SIGNED_PROGRAMS}
    COMMAND ${TOVIX_ROOT}/tools/sign_test_programs.sh $<TARGET_FILE:started> ${CMAKE_BINARY_DIR}/signed
    DEPENDS started ${TOVIX_ROOT}/tools/sign_test_programs.sh
    COMMENT "Signing the test programs")
  add_custom_target(signed_test_programs ALL DEPENDS ${TOVIX_SIGNED_PROGRAMS})
  # A signed library named .exe: it passes the check but does not start.
  add_library(dll_probe SHARED ${TOVIX_ROOT}/tests/harness/dll_probe_win.cpp)
  if(MINGW)
    target_link_options(dll_probe PRIVATE -static)
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/signed/dll_signed.exe
    COMMAND ${TOVIX_ROOT}/tools/sign_test_programs.sh $<TARGET_FILE:dll_probe> ${CMAKE_BINARY_DIR}/signed dll
    DEPENDS dll_probe ${TOVIX_ROOT}/tools/sign_test_programs.sh
    COMMENT "Signing the library named as a program")
  add_custom_target(signed_test_library ALL DEPENDS ${CMAKE_BINARY_DIR}/signed/dll_signed.exe)
endif()

if(TOVIX_TESTS AND CMAKE_CROSSCOMPILING)
  add_test(NAME build.wine_harness
    COMMAND ${TOVIX_ROOT}/tools/check_wine_harness.sh $<TARGET_FILE:wine_probe>
            ${TOVIX_RESULTS_DIR}/build.wine_harness.xml)
  set_tests_properties(build.wine_harness PROPERTIES TIMEOUT 120)
endif()

# Windows benchmarks: bench/name_win_bench.cpp builds name_win_bench.exe, only when asked for
# (tools/bench.sh runs them against localcloud).
file(GLOB TOVIX_WIN_BENCH_SOURCES CONFIGURE_DEPENDS ${TOVIX_ROOT}/bench/*_win_bench.cpp)
foreach(file IN LISTS TOVIX_WIN_BENCH_SOURCES)
  get_filename_component(stem ${file} NAME_WE)
  add_executable(${stem} EXCLUDE_FROM_ALL ${file})
  target_link_libraries(${stem} PRIVATE tovix_hub_win)
endforeach()

# The update benchmark's 32 MiB signed program (bench/big_program.cpp), made when the benchmark is.
if(TARGET update_win_bench AND TOVIX_OSSLSIGNCODE AND TOVIX_OPENSSL AND CMAKE_HOST_UNIX)
  add_executable(big_program EXCLUDE_FROM_ALL ${TOVIX_ROOT}/bench/big_program.cpp)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/signed/big_signed.exe
    COMMAND ${TOVIX_ROOT}/tools/sign_test_programs.sh $<TARGET_FILE:big_program> ${CMAKE_BINARY_DIR}/signed big
    DEPENDS big_program ${TOVIX_ROOT}/tools/sign_test_programs.sh
    COMMENT "Signing the 32 MiB program of the update benchmark")
  add_custom_target(big_signed_program DEPENDS ${CMAKE_BINARY_DIR}/signed/big_signed.exe)
  add_dependencies(update_win_bench big_signed_program)
endif()

# TovixCloud.exe
if(EXISTS ${TOVIX_ROOT}/hub/ui/tovix_cloud_main_win.cpp)
  enable_language(RC)
  add_executable(TovixCloud WIN32 ${TOVIX_ROOT}/hub/ui/tovix_cloud_main_win.cpp
                 ${TOVIX_ROOT}/hub/ui/resources/tovix_cloud.rc)
  target_link_libraries(TovixCloud PRIVATE tovix_hub_win)
  if(MINGW)
    target_link_options(TovixCloud PRIVATE -municode)
  endif()
  tovix_program(TovixCloud)
endif()

# The main window's look in both palettes at 96 and 144 DPI, saved in build/screens.
if(TOVIX_TESTS AND CMAKE_CROSSCOMPILING AND TARGET TovixCloud)
  add_test(NAME ui.screens COMMAND ${TOVIX_ROOT}/tools/with-localcloud --no-tls -- ${TOVIX_ROOT}/tools/check_screens.sh
           ${TOVIX_RESULTS_DIR}/ui.screens.xml)
  set_tests_properties(ui.screens PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_user_state)
endif()
