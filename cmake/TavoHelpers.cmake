# Include roots by layer. Each is a folder of symbolic links in the build tree, so that a
# target sees "base/rilo.h" or "video/video_obj.h" without seeing the rest of the tree:
#   platform: the public headers (include/) and base/, where the platform interfaces live;
#   library:  that, plus the library's own folders.
# Tests, benchmarks and fuzz targets see the whole tree.
function(tavo_make_layer_root name)
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${ARGN})
    if(NOT EXISTS ${root}/${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()
  set(TAVO_LAYER_${name} ${root} PARENT_SCOPE)
endfunction()

tavo_make_layer_root(platform base)
tavo_make_layer_root(library base enhance convert audio video)

# Public headers (include/tavo) and the platform interface headers (base/).
add_library(tavo_headers INTERFACE)
target_include_directories(tavo_headers INTERFACE ${PROJECT_SOURCE_DIR}/include ${TAVO_LAYER_platform})

# The platform libraries as the library's archives use them: whatever links the archives gets
# the production builds, and a target with the TAVO_TEST_SEAMS property (every test) gets the
# test builds instead, never both.
add_library(tavo_platform INTERFACE)
target_link_libraries(tavo_platform INTERFACE
  $<IF:$<BOOL:$<TARGET_PROPERTY:TAVO_TEST_SEAMS>>,rilo_testing,rilo>
  $<IF:$<BOOL:$<TARGET_PROPERTY:TAVO_TEST_SEAMS>>,dovo_testing,dovo>
  $<IF:$<BOOL:$<TARGET_PROPERTY:TAVO_TEST_SEAMS>>,tavod3d_testing,tavod3d>)


# tavo_add_subsystem(NAME DEPS...): a static archive of every .c/.cpp in the calling folder.
function(tavo_add_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  tavo_keep_os_sources(sources)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.c)  # a subsystem not yet written
  endif()
  add_library(${name} STATIC ${sources})
  target_compile_definitions(${name} PRIVATE TAVO_BUILDING_LIBRARY)
  target_include_directories(${name} PRIVATE ${TAVO_LAYER_library})
  target_link_libraries(${name} PUBLIC tavo_headers tavo_platform ${ARGN})
endfunction()

# tavo_add_gtest(NAME SOURCES... LIBS...): one GoogleTest binary, each case its own CTest test.
# Where the test machine offers the GPU module no device (TAVO_TEST_GPU_DEVICE OFF), only the
# cases that TAVO_NO_DEVICE_CASES_<NAME> names (a gtest filter) are registered, when the folder
# sets it: the rest need a device.
include(GoogleTest)
function(tavo_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Tests see the whole tree and link the platform libraries' test builds, never the others.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES TAVO_TEST_SEAMS ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} rilo_testing dovo_testing tavo_test_os GTest::gtest GTest::gmock
    GTest::gtest_main Threads::Threads)
  # An empty LABELS value would vanish from the list and make "TIMEOUT" the label.
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # Under the sanitizers, Mesa's llvmpipe rasterises on the calling thread instead of its own
  # worker threads. Under TSan those threads hand work over through atomics in Mesa's
  # uninstrumented code, which TSan cannot see and reports as races inside swrast_dri.so; under
  # ASan, LeakSanitizer's thread scan at exit crashes on the dynamic TLS that an exiting
  # rasteriser thread leaves behind. Every thread of ours stays checked.
  if(TAVO_SANITIZE)
    list(APPEND props ENVIRONMENT "LP_NUM_THREADS=0")
  endif()
  target_compile_definitions(${name} PRIVATE TAVO_TEST_GPU_DEVICE=$<BOOL:${TAVO_TEST_GPU_DEVICE}>)
  set(filter "")
  if(NOT TAVO_TEST_GPU_DEVICE AND DEFINED TAVO_NO_DEVICE_CASES_${name})
    set(filter TEST_FILTER "${TAVO_NO_DEVICE_CASES_${name}}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${filter}
    PROPERTIES ${props}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# tavo_add_bench(NAME SOURCES... LIBS...): one Google Benchmark program; make bench runs them all.
function(tavo_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  # Benchmarks measure the production platform libraries.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_LIBS} tavo_platform tavo_test_os benchmark::benchmark Threads::Threads)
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
# Every test runs in all three configurations (plain, ASan+UBSan, TSan). DEVICE_TESTS: the
# suites that need a device for the GPU module throughout, left out without one.
function(tavo_add_gtests_in_folder)
  cmake_parse_arguments(T "" "" "LIBS;DEVICE_TESTS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  tavo_keep_os_sources(tests)
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    if(NOT TAVO_TEST_GPU_DEVICE AND name IN_LIST T_DEVICE_TESTS)
      continue()
    endif()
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

# tavo_keep_os_sources(VAR): drops from the list VAR the files of the other operating system
# (TAVO_OS): NAME_posix.cpp or NAME_win32.cpp, and the suites NAME_posix_test.cpp or
# NAME_win32_test.cpp of what only one OS has.
function(tavo_keep_os_sources var)
  set(files ${${var}})
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_win32(_test)?\\.cpp$")
  endif()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# tavo_export_def(TARGET PREFIX_REGEX): on Windows, the DLL exports what the Linux version
# script of the same library exports: every function its objects define whose name matches
# PREFIX_REGEX. The .def is written from the objects just before the link (cmake/write-def.cmake).
function(tavo_export_def target prefixes)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPREFIXES=${prefixes} -DOUT=${def}
      -DLIBRARY=$<TARGET_FILE_NAME:${target}> "-DOBJECTS=$<TARGET_OBJECTS:${target}>"
      -P ${PROJECT_SOURCE_DIR}/cmake/write-def.cmake
    VERBATIM)
  target_link_options(${target} PRIVATE ${def})
endfunction()

# tavo_add_platform_library(NAME SOURCES... LIBS...): a platform stand-in twice over:
# NAME (lib<NAME>.so, hidden visibility, exporting what cmake/lib<NAME>.map allows: its C
# interface) and NAME_testing, the same sources with the test seams compiled in, a static
# archive that only the tests link: no shared library of the build exports a seam. LIBS are
# linked privately; a dependency X with a test build X_testing gets that one in NAME_testing.
function(tavo_add_platform_library name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  add_library(${name}_testing STATIC ${P_SOURCES})
  foreach(variant ${name} ${name}_testing)
    target_link_libraries(${variant} PUBLIC tavo_headers)
    target_include_directories(${variant} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(lib ${P_LIBS})
      if(variant STREQUAL ${name}_testing AND TARGET ${lib}_testing)
        target_link_libraries(${variant} PRIVATE ${lib}_testing)
      else()
        target_link_libraries(${variant} PRIVATE ${lib})
      endif()
    endforeach()
  endforeach()
  if(WIN32)
    # rilo.dll, dovo.dll, tavod3d.dll beside libtavo.dll; import libraries NAME.lib.
    set_target_properties(${name} PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
    file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/lib${name}.map globals REGEX "^ +[A-Za-z_0-9]+\\*;$")
    string(REGEX REPLACE "[^A-Za-z0-9_]" "" globals "${globals}")  # "  Dovo_*;" -> Dovo_
    string(REPLACE ";" "|" globals "${globals}")
    tavo_export_def(${name} "${globals}")
  else()
    target_link_options(${name} PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/lib${name}.map")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/lib${name}.map)
  endif()
  # clang leaves the sanitizer runtime to the executable, so its sanitized libraries have
  # undefined runtime symbols by design.
  if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TAVO_SANITIZE))
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  target_compile_definitions(${name}_testing PRIVATE TAVO_TEST_SEAMS)
  # The seam headers (rilo_testing.h, dovo_testing.h) for the tests that link the test build.
  target_include_directories(${name}_testing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
