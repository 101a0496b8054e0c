// Test helper: the lines the program logs while a test runs, caught through the host's debug sink.
#pragma once

#include <string>
#include <vector>

#include "host/winhost.h"

namespace ktr::test {

inline std::vector<std::string> &captured_log()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void capture_log_line(const char *line, void *)
{
    captured_log().emplace_back(line);
}

// From now on every logged line is kept (the earlier ones are dropped).
inline void start_log_capture()
{
    captured_log().clear();
    winhost_set_debug_sink(capture_log_line, nullptr);
}

inline void stop_log_capture()
{
    winhost_set_debug_sink(nullptr, nullptr);
}

// How many kept lines hold the text.
inline int count_logged(const std::string &text)
{
    int n = 0;
    for (const std::string &line : captured_log()) {
        n += line.find(text) != std::string::npos;
    }
    return n;
}

inline bool logged(const std::string &text)
{
    return count_logged(text) > 0;
}

} // namespace ktr::test
