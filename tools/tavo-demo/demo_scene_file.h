// A scene file: what tavo-demo's options hold, as JSON, so that a scene can be kept and shared.
// The README gives the schema.
#ifndef TAVO_TOOLS_DEMO_DEMO_SCENE_FILE_H
#define TAVO_TOOLS_DEMO_DEMO_SCENE_FILE_H

#include <string>

#include "demo_options.h"
#include "json_reader.h"

// Fills `options` from the file at `path`. kExitBadInput when it cannot be read, kExitUsage
// when it is not valid JSON or a key is unknown or has a wrong value; the message names the
// file and the key.
DemoExit Scene_Load(const std::string &path, DemoOptions &options, std::string &error);
// The same for the text of a scene file at `path` (inputs are named relative to its folder).
DemoExit Scene_Parse(const std::string &text, const std::string &path, DemoOptions &options, std::string &error);
// One source of the scene schema, the root of `document` (a control request's body); inputs
// named relatively lie beside `path`. The message names the key alone ("\"x\"").
DemoExit Scene_ReadSource(const JsonDocument &document, const std::string &path, DemoOptions &options,
                          std::string &error);

#endif  // TAVO_TOOLS_DEMO_DEMO_SCENE_FILE_H
