/* libtavo.so is assembled from the subsystem archives; this unit only gives CMake a source. */
