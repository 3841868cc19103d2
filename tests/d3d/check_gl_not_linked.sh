#!/usr/bin/env bash
# check_gl_not_linked.sh LIBRARY...: none of the libraries needs libEGL, libGLESv2 or another GL
# library, directly (NEEDED entries) or through the libraries it needs (ldd), so that they load
# on a machine without them; the GPU module loads EGL and GLES itself when it makes a device.
set -euo pipefail
source "$(dirname "$0")/../abi/library_symbols.sh"
# Linux's GL libraries, and Windows's: OpenGL, Direct3D and ANGLE's EGL and GLES DLLs.
gl='(lib(EGL|GLESv[12]|GLESv1_CM|GL|OpenGL|GLX|GLdispatch)\.so|(libEGL|libGLESv2|opengl32|d3d9|d3d11|dxgi)\.dll)'
status=0
for lib in "$@"; do
  needed=$(needed_libraries "$lib")
  [ -z "$needed" ] && { echo "$lib: no NEEDED entries read: the check itself is broken"; exit 1; }
  if grep -Eiq "^$gl" <<<"$needed"; then
    echo "$lib needs: $(grep -Ei "^$gl" <<<"$needed" | tr '\n' ' ')"
    status=1
  fi
  # A DLL's own dependencies are the system's and ours, both checked by name above.
  if ! is_dll "$lib" && ldd "$lib" | grep -Eq "$gl"; then
    echo "$lib loads through its dependencies: $(ldd "$lib" | grep -E "$gl" | awk '{print $1}' | tr '\n' ' ')"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$# libraries, none linked with a GL library"
exit $status
