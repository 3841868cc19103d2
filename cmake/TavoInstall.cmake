# cmake --install: the public headers, the shared libraries with versioned sonames and a
# $ORIGIN-relative RUNPATH (the prefix can move), the tools, a pkg-config file and a CMake
# package (find_package(libtavo) -> libtavo::tavo).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The platform libraries the SDK ships beside libtavo.so. The GPU module joins them once it
# is built.
set(TAVO_INSTALL_LIBRARIES tavo rilo dovo)
if(TARGET tavod3d)
  list(APPEND TAVO_INSTALL_LIBRARIES tavod3d)
endif()
foreach(lib rilo dovo tavod3d)
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES VERSION 1.0.0 SOVERSION 1)
  endif()
endforeach()

# Libraries find each other in their own folder, tools in ../lib, wherever the prefix lies;
# the build tree uses relative paths too, so no absolute build path is baked in.
file(RELATIVE_PATH tavo_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(${TAVO_INSTALL_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_RPATH_USE_ORIGIN ON)

# A host links libtavo.so and librilo.so, whose list loops, pool release and clock it calls on
# what the library hands it (tavo/tavo_rilo.h); the other platform libraries come with
# libtavo.so as its dependencies.
# On Windows the DLLs go to bin/, their import libraries (.lib) and .def files to lib/.
install(TARGETS tavo rilo EXPORT libtavoTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
list(REMOVE_ITEM TAVO_INSTALL_LIBRARIES tavo rilo)
install(TARGETS ${TAVO_INSTALL_LIBRARIES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/libtavo.def ${PROJECT_BINARY_DIR}/platform/rilo/rilo.def
    ${PROJECT_BINARY_DIR}/platform/dovo/dovo.def ${PROJECT_BINARY_DIR}/platform/d3d/tavod3d.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tavo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
foreach(tool tavo-demo tavo-enhance)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${tavo_bin_to_lib}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The installed targets carry only the public include folder (tavo_headers also points into
# the source tree for the internal headers, which a host never sees); libtavo::tavo brings
# libtavo::rilo along.
set_target_properties(rilo PROPERTIES INTERFACE_LINK_LIBRARIES "$<BUILD_INTERFACE:tavo_headers>"
  INTERFACE_INCLUDE_DIRECTORIES "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
set_target_properties(tavo PROPERTIES INTERFACE_LINK_LIBRARIES "$<BUILD_INTERFACE:tavo_headers>;rilo"
  INTERFACE_INCLUDE_DIRECTORIES "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/libtavo)
install(EXPORT libtavoTargets NAMESPACE libtavo:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/libtavoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/libtavoConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/libtavoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/libtavoConfig.cmake ${PROJECT_BINARY_DIR}/libtavoConfigVersion.cmake
  DESTINATION ${config_dir})

configure_file(${PROJECT_SOURCE_DIR}/cmake/libtavo.pc.in ${PROJECT_BINARY_DIR}/libtavo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/libtavo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
