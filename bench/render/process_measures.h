// What a benchmark reports of the whole process: the CPU of all its threads (the benchmark's own
// CPU column counts the calling thread only) and its peak memory; and files written by a child
// process, so that making them is no part of the peak.
#pragma once

#include <functional>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumark::BenchMeasures {

inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The peak resident memory of the process so far, as the counter "peak_MiB".
inline void peakCounter(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs `write` in a child process; whether it said it succeeded.
inline bool inChildProcess(const std::function<bool()>& write) {
    const pid_t child = fork();
    if (child == 0)
        _exit(write() ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vellumark::BenchMeasures
