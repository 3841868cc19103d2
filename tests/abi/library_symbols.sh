# Sourced by the export checks: what a shared library exports, imports and needs, for an ELF
# shared object (nm, readelf) and for a Windows DLL (objdump's export and import tables;
# OBJDUMP names the target's objdump, i686-w64-mingw32-objdump by default).

is_dll() { [[ "$1" == *.dll ]]; }

pe_dump() { "${OBJDUMP:-i686-w64-mingw32-objdump}" -p "$1"; }

# "TYPE NAME" per defined dynamic symbol: nm's type letter; a DLL exports functions only ("T").
exported_symbols() {
  if is_dll "$1"; then
    pe_dump "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0}
      on {print "T", $NF}'
  else
    nm -D --defined-only "$1" | awk '{print $(NF-1), $NF}' | grep -Ev ' (_init|_fini|_edata|_end|__bss_start)$'
  fi
}

exported_names() { exported_symbols "$1" | awk '{print $2}' | sort -u; }

# The names of the functions the library takes from other libraries.
imported_names() {
  if is_dll "$1"; then
    pe_dump "$1" | awk '/DLL Name:/ {on = 1; next} /^$/ {on = 0} on && $1 ~ /^[0-9a-f]+$/ && NF >= 3 {print $NF}'
  else
    nm -D --undefined-only "$1" | awk '{print $NF}'
  fi
}

# The libraries it needs directly.
needed_libraries() {
  if is_dll "$1"; then
    pe_dump "$1" | awk '/DLL Name:/ {print $NF}'
  else
    readelf -d "$1" | awk '/\(NEEDED\)/ {print $NF}' | tr -d '[]'
  fi
}
