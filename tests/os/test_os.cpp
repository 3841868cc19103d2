// The tests' OS helpers that are the same on every OS.
#include "tests/os/test_os.h"

namespace testos {

void ReadAll(FILE *file, std::string *output) {
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        output->append(chunk, got);
    }
}

}  // namespace testos
