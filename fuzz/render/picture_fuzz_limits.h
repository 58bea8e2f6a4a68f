// The limits the picture targets run under unless the command line gives others: inputs may grow
// to 1 MiB, as large as the hostile files that cost gigabytes; a decode that holds more than the
// decode budget, or works for more than a minute, is a finding. Any one allocation past 400 MiB
// is one, and so is the process past 900 MiB, which leaves room for the sanitizers' own memory
// (their shadow and the freed memory they keep back, held small below) beside a decode at its
// budget.
#pragma once

#include <cstring>
#include <vector>

namespace vellumark::Fuzzing {

// The limits put before the command line's own flags, which come later and so win.
inline void pictureLimits(int* argc, char*** argv) {
    static const char* const limits[] = {"-max_len=1048576", "-malloc_limit_mb=400",
                                         "-rss_limit_mb=900", "-timeout=60"};
    static std::vector<char*> args;
    args.assign(*argv, *argv + 1);
    for (const char* limit : limits)
        args.push_back(const_cast<char*>(limit));
    args.insert(args.end(), *argv + 1, *argv + *argc);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
}

} // namespace vellumark::Fuzzing

// AddressSanitizer keeps 256 MiB of freed memory back by default, which the process's limit
// would count as a decode's. (Each picture target includes this header in its one file.)
extern "C" __attribute__((used)) const char* __asan_default_options() {
    return "quarantine_size_mb=32";
}
