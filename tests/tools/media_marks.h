// Marks that the tools' tests and the latency benchmark put into their inputs, found again in
// what came out (a recording, a server's recording, a stream as a player gets it), on its own
// time line: a flash (a region of the picture turns bright), a beep (a tone after quiet) and
// numbered pictures (blocks that spell a number and its complement).
#ifndef TAVO_TESTS_TOOLS_MEDIA_MARKS_H
#define TAVO_TESTS_TOOLS_MEDIA_MARKS_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Where to look in the picture: the flash region, and the top left corner of a number.
struct MarkRegion {
    int x = 0, y = 0, width = 0, height = 0;
};

struct MediaNumber {
    int number;
    double seconds;  // when it first shows on the file's time line
    double arrival;  // monotonic s at which the packet carrying it was read
};

struct MediaMarks {
    std::vector<double> flashes;  // s: the first picture of each flash
    std::vector<double> beeps;    // s: the first loud sample after 0.2 s of quiet
    std::vector<MediaNumber> numbers;
};

// The numbered pictures: three rows of eight 40x60 blocks, black or white; the 12 bits of the
// number, least significant first, then their complement. A 320x180 picture holds one.
constexpr int kMarkBlockW = 40, kMarkBlockH = 60, kMarkBits = 12;
// The number whose blocks start at (x, y) of a luma plane, or -1 when none reads right.
int Marks_PictureNumber(const uint8_t *luma, int stride, int width, int height, int x, int y);

// Reads the whole file (or a live stream, as a player would: until it ends or `limitSeconds`
// pass). `found`, when given, is called each time a mark is added to what it has found so far.
MediaMarks Marks_Find(const std::string &path, const MarkRegion &flash, const MarkRegion &number,
                      double limitSeconds = 120, const std::function<void(const MediaMarks &)> &found = {});

// For each beep, the nearest flash: beep - flash (s). Flashes and beeps more than `within`
// apart are not paired.
std::vector<double> Marks_AvOffsets(const MediaMarks &marks, double within = 0.4);

#endif  // TAVO_TESTS_TOOLS_MEDIA_MARKS_H
