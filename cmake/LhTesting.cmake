# GoogleTest binaries are built in the ASan and TSan trees, not in the fuzz tree; GUI tests
# only with LH_BUILD_GUI. Code around a test that adds to it checks these, never if(TARGET).
if(LH_BUILD_TESTS AND NOT LH_FUZZ)
  set(LH_GTESTS ON)
else()
  set(LH_GTESTS OFF)
endif()
if(LH_GTESTS AND LH_BUILD_GUI)
  set(LH_GUI_TESTS ON)
else()
  set(LH_GUI_TESTS OFF)
endif()

# scripts/test.sh builds only the tests labelled tsan in its ThreadSanitizer tree.
add_custom_target(lh_tsan_tests)

# lh_add_gtest(NAME <target> SOURCES <files...> LIBS <libs...> LABELS <unit|netns|gui|slow...>
#              [TIMEOUT <s>] [GUI [WINDOW_MANAGER]] [INCLUDES <dirs...>] [DEFINES <defs...>]
#              [DEPENDS <targets...>] [LOCK <resource>])
# Each test binary is one CTest test; GoogleTest's own summary tells which case failed.
# DEPENDS names the programs the test starts, built before it; tests with the same LOCK (a
# device of the machine they share) never run at once. WINDOW_MANAGER runs a GUI test's Xvfb
# with openbox, as users' desktops have a window manager (GTK lays windows out differently then).
function(lh_add_gtest)
  cmake_parse_arguments(T "GUI;WINDOW_MANAGER" "NAME;TIMEOUT;LOCK" "SOURCES;LIBS;LABELS;INCLUDES;DEFINES;DEPENDS" ${ARGN})
  if(NOT LH_GTESTS)
    return()
  endif()
  if(T_GUI AND NOT LH_GUI_TESTS)
    return()
  endif()
  if(T_WINDOW_MANAGER AND NOT T_GUI)
    message(FATAL_ERROR "${T_NAME}: WINDOW_MANAGER is for GUI tests")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_INCLUDES)
    target_include_directories(${T_NAME} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEFINES)
    target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  if(T_GUI)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} lh_test_gui_main)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} lh_test_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  # Each run leaves its cases' results, so that the cases skipped with their reasons can be named.
  set(env "LH_SOURCE_DIR=${PROJECT_SOURCE_DIR};LH_BINARY_DIR=${PROJECT_BINARY_DIR}"
    "GTEST_OUTPUT=xml:${PROJECT_BINARY_DIR}/test-results/${T_NAME}.xml")
  if(T_GUI)
    # GTK keeps caches alive until exit; leak reports from it would drown real ones.
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0")
  endif()
  if(T_WINDOW_MANAGER)
    list(APPEND env "LH_WINDOW_MANAGER=openbox")
  endif()
  # 77: every case the binary ran was skipped (tests/harness/run_result.hpp).
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}"
    SKIP_RETURN_CODE 77)
  if(T_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK ${T_LOCK})
  endif()
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(lh_tsan_tests ${T_NAME})
  endif()
endfunction()

# lh_add_fuzzer(NAME <target> SOURCES <files...> LIBS <libs...> [CORPUS <dir>])
# Built only with LH_FUZZ; CTest runs each one for LH_FUZZ_SECONDS over its seed corpus.
set(LH_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under CTest")
function(lh_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT LH_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${F_NAME})
  set(args -max_total_time=${LH_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${work})
  if(F_CORPUS)
    list(APPEND args ${F_CORPUS})
  endif()
  add_test(NAME ${F_NAME} COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  add_test(NAME ${F_NAME}_run COMMAND ${F_NAME} ${args})
  set_tests_properties(${F_NAME} PROPERTIES LABELS "fuzz" FIXTURES_SETUP ${F_NAME}_dir)
  set_tests_properties(${F_NAME}_run PROPERTIES LABELS "fuzz" FIXTURES_REQUIRED ${F_NAME}_dir
    TIMEOUT 600)
endfunction()
