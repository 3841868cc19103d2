# Public headers (include/tavo) and the platform interface headers (base/).
add_library(tavo_headers INTERFACE)
target_include_directories(tavo_headers INTERFACE
  ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR})

# tavo_add_subsystem(NAME DEPS...): a static archive of every .c/.cpp in the calling folder.
function(tavo_add_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.c)  # a subsystem not yet written
  endif()
  add_library(${name} STATIC ${sources})
  target_compile_definitions(${name} PRIVATE TAVO_BUILDING_LIBRARY)
  target_link_libraries(${name} PUBLIC tavo_headers ${ARGN})
endfunction()

# tavo_add_gtest(NAME SOURCES... LIBS...): one GoogleTest binary, each case its own CTest test.
include(GoogleTest)
function(tavo_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # An empty LABELS value would vanish from the list and make "TIMEOUT" the label.
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # Under TSan, Mesa's llvmpipe rasterises on the calling thread instead of its own worker
  # threads: those hand work over through atomics in Mesa's uninstrumented code, which TSan
  # cannot see and reports as races inside swrast_dri.so. Every thread of ours stays checked.
  if(TAVO_SANITIZE STREQUAL "thread")
    list(APPEND props ENVIRONMENT "LP_NUM_THREADS=0")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ${props}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# tavo_add_bench(NAME SOURCES... LIBS...): one Google Benchmark program; make bench runs them all.
function(tavo_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY TAVO_BENCHES ${name})
endfunction()

# Adds every subfolder of the calling folder that has a CMakeLists.txt.
function(tavo_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# In a tests/ subfolder: every *_test.cpp (or *_test.c) becomes a GoogleTest binary linking LIBS.
# Every test runs in all three configurations (plain, ASan+UBSan, TSan).
function(tavo_add_gtests_in_folder)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    tavo_add_gtest(${name} SOURCES ${test} LIBS ${T_LIBS})
  endforeach()
endfunction()

# In a bench/ subfolder: every bench_*.cpp becomes a benchmark program linking LIBS.
function(tavo_add_benches_in_folder)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
  foreach(bench ${benches})
    get_filename_component(name ${bench} NAME_WE)
    tavo_add_bench(${name} SOURCES ${bench} LIBS ${B_LIBS})
  endforeach()
endfunction()
