// The far end of the latency benchmark: plays a live stream (from the nginx RTMP server) or
// reads a recording, and prints its marks (tests/tools/media_marks.h) as it finds them:
//   "number,N,ARRIVAL_S" for each picture number seen for the first time, with the monotonic
//   time at which the packet carrying it arrived (the clock of tavo-demo's --push-log);
//   "flash,S" and "beep,S" with their times on the stream's time line.
//
// Usage: stream_latency_reader URL LIMIT_SECONDS NUMBER_X NUMBER_Y FLASH_X FLASH_Y FLASH_W FLASH_H
// (it ends at the stream's end or the limit).
#include <cstdio>
#include <cstdlib>

#include "tests/tools/media_marks.h"

int main(int argc, char **argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s URL LIMIT_SECONDS NUMBER_X NUMBER_Y FLASH_X FLASH_Y FLASH_W FLASH_H\n",
                     argv[0]);
        return 2;
    }
    MarkRegion number{std::atoi(argv[3]), std::atoi(argv[4]), 8 * kMarkBlockW, 3 * kMarkBlockH};
    MarkRegion flash{std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8])};
    size_t numbers = 0, flashes = 0, beeps = 0;  // printed so far
    const MediaMarks marks = Marks_Find(argv[1], flash, number, std::atof(argv[2]), [&](const MediaMarks &m) {
        for (; numbers < m.numbers.size(); ++numbers) {
            std::printf("number,%d,%.6f\n", m.numbers[numbers].number, m.numbers[numbers].arrival);
        }
        for (; flashes < m.flashes.size(); ++flashes) {
            std::printf("flash,%.6f\n", m.flashes[flashes]);
        }
        for (; beeps < m.beeps.size(); ++beeps) {
            std::printf("beep,%.6f\n", m.beeps[beeps]);
        }
        std::fflush(stdout);  // the script may end this program once the run is over
    });
    return marks.numbers.empty() ? 1 : 0;
}
