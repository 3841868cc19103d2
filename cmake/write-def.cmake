# cmake -DNM=nm -DPREFIXES=REGEX -DLIBRARY=NAME.dll -DOUT=FILE.def -DOBJECTS=a.obj;b.obj -P write-def.cmake
# Writes a module-definition file exporting every function the objects define whose name
# starts with one of PREFIXES (Rilo_|Dovo_ ...), the rule the Linux version scripts state.
execute_process(COMMAND ${NM} --defined-only --extern-only ${OBJECTS}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on the objects of ${LIBRARY}")
endif()
# i686 COFF names carry a leading underscore; the exports are undecorated.
string(REGEX MATCHALL "[0-9a-f]+ T _?(${PREFIXES})[A-Za-z0-9_]*" lines "${symbols}")
set(names "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-f]+ T _?" "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
if(NOT names)
  message(FATAL_ERROR "no exports found for ${LIBRARY}")
endif()
list(JOIN names "\n  " body)
file(WRITE ${OUT}.new "LIBRARY ${LIBRARY}\nEXPORTS\n  ${body}\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
