// Where the platform stand-ins consult the test seams. The test-only libraries
// (rilo_testing, dovo_testing) are built with TAVO_TEST_SEAMS and reach the seams through
// these macros; the production libraries compile them to nothing, so they neither export nor
// call a seam.
#ifndef TAVO_PLATFORM_RILO_SEAMS_H
#define TAVO_PLATFORM_RILO_SEAMS_H

#ifdef TAVO_TEST_SEAMS
#include "rilo_testing.h"
#define RILO_SEAM_TRACE(name) RiloTest_TraceAdd(name)
#define RILO_SEAM_FAIL(point) (RiloTest_ShouldFail(point) != 0)
#else
#define RILO_SEAM_TRACE(name) ((void)0)
#define RILO_SEAM_FAIL(point) false
#endif

#endif  // TAVO_PLATFORM_RILO_SEAMS_H
