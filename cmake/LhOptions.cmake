option(LH_BUILD_TESTS "Build the tests" ON)
option(LH_BUILD_BENCH "Build the benchmarks" ON)
option(LH_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(LH_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(LH_BUILD_GUI "Build the wxWidgets programs" ON)

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(LH_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(LH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LH_FUZZ needs clang (CXX=clang++)")
  endif()
  # Everything is instrumented for coverage; only the fuzz targets link the libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  set(LH_BUILD_GUI OFF CACHE BOOL "" FORCE)
endif()
