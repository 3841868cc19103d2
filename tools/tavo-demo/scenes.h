// The demo's scenes. Each scene lives in its own file and adds one line to the scene table
// in main.cpp:
//   int RunVideoScene(const DemoOptions &opts);  // video_scene.cpp: compositor to a Y4M file
//   int RunAudioScene(const DemoOptions &opts);  // audio_scene.cpp: mixer to a WAV file
// A scene runs between Quen_SysInit and Quen_SysDestroy, writes its output under
// opts.outDir (which exists), runs for about opts.seconds, prints a short summary and
// returns 0 on success.
#ifndef TAVO_TOOLS_DEMO_SCENES_H
#define TAVO_TOOLS_DEMO_SCENES_H

#include <string>

struct DemoOptions {
    std::string outDir;
    int seconds;
};

int RunVideoScene(const DemoOptions &opts);
int RunAudioScene(const DemoOptions &opts);

#endif  // TAVO_TOOLS_DEMO_SCENES_H
