# The Windows DLL's exports: tests/abi/exports.txt, the list the Linux build's export test holds
# libtavo.so to, written as libtavo.def, so that an export added there is exported here too.
set(tavo_exports_list ${PROJECT_SOURCE_DIR}/tests/abi/exports.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tavo_exports_list})
file(STRINGS ${tavo_exports_list} tavo_exports REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
list(JOIN tavo_exports "\n  " tavo_exports_body)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/libtavo.def
  CONTENT "LIBRARY libtavo.dll\nEXPORTS\n  ${tavo_exports_body}\n")
target_link_options(tavo PRIVATE ${PROJECT_BINARY_DIR}/libtavo.def)
set_property(TARGET tavo APPEND PROPERTY LINK_DEPENDS ${PROJECT_BINARY_DIR}/libtavo.def ${tavo_exports_list})
# libtavo.dll with its import library libtavo.lib.
set_target_properties(tavo PROPERTIES IMPORT_PREFIX "lib" IMPORT_SUFFIX ".lib")
