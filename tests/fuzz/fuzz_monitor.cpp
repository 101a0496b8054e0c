// Fuzz target: the monitor's command line, one command line per input line, or (first byte odd) a label file
// read through the monitor's playback. Lines that could reach files outside the scratch folder (a '/', '~' or
// "..", or a change of directory) are left out: the fuzzer's inputs must not write over the user's files.
#include "tests/fuzz/fuzz_targets.h"

#include <string>

#include "monitor/mon.h"
#include "monitor/mon_label.h"
#include "monitor/mon_lang.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

namespace {

bool stays_in_the_scratch_folder(const std::string &line)
{
    if (line.find_first_of("/~\\") != std::string::npos || line.find("..") != std::string::npos) {
        return false;
    }
    size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos || line.compare(first, 2, "cd") != 0;
}

} // namespace

int fuzz_monitor(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up() || size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] & 1) {
        mon_playback_file(fuzz::input_file(data + 1, size - 1, "labels.lbl").c_str(), true);
    } else {
        size_t start = 0;
        for (int lines = 0; start <= text.size() && lines < 64; lines++) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string line = text.substr(start, end - start);
            if (line.find('\0') == std::string::npos && stays_in_the_scratch_folder(line)) {
                mon_run_command_line(line.c_str());
            }
            start = end + 1;
        }
    }
    // Nothing carries over to the next input: no checkpoints, no labels.
    mon_run_command_line("delete");
    mon_labels_clear_all();
    return 0;
}

} // namespace ktr
