// One run of tavo-demo: builds the scene (built-in or the user's files), runs the compositor
// and the mixer in real time for the requested time and writes every output.
#ifndef TAVO_TOOLS_DEMO_DEMO_SCENE_H
#define TAVO_TOOLS_DEMO_DEMO_SCENE_H

#include "demo_options.h"

// Ends the run as if its time were up; safe to call from a signal handler.
void Demo_RequestStop();

// Between Quen_SysInit and Quen_SysDestroy; the output folder exists.
DemoExit Demo_Run(const DemoOptions &options);

#endif  // TAVO_TOOLS_DEMO_DEMO_SCENE_H
