// The built-in scene's pictures: moving test patterns painted into new frames, and the PNG
// files it generates (the image source and the watermark).
#ifndef TAVO_TOOLS_DEMO_TEST_PATTERNS_H
#define TAVO_TOOLS_DEMO_TEST_PATTERNS_H

#include <cstdint>
#include <string>

#include "tavo/tavo_types.h"

// A frame as the compositor takes it over: record and planes separate heap blocks (released
// with free, or with Y4m_FreeFrame). Null when memory runs out. Sides must be even.
YuvFrame *Pattern_NewFrame(int32_t width, int32_t height);

// Paints picture number n of a pattern into the whole frame.
using PatternPaint = void (*)(YuvFrame *frame, int n);
void Pattern_Bars(YuvFrame *frame, int n);     // colour bars scrolling left
void Pattern_Checker(YuvFrame *frame, int n);  // a checkerboard drifting down and right
void Pattern_Sweep(YuvFrame *frame, int n);    // a gradient with a white box sweeping across

// Writes the scene's image source (a lit disc on a frame, size x size) and watermark (a
// caption on a dark plate). False with a message in `error`.
bool Pattern_WriteScenePng(const std::string &path, int32_t size, std::string &error);
bool Pattern_WriteWatermarkPng(const std::string &path, std::string &error);

#endif  // TAVO_TOOLS_DEMO_TEST_PATTERNS_H
