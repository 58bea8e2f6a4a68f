// Unlocking with real-world key derivation costs, and extracting a large encrypted file, each
// against the plain OpenSSL calls that do the same work. The extraction's peak memory is measured
// in a child process per file size, so that building the fixtures does not count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/backup/backup_key_bag.h"
#include "core/backup/iphone_backup.h"

#include "tests/support/backup_builder.h"

// Measures the backup reader's unlocking, attachment lookups and extraction, mostly beside OpenSSL
// code doing comparable work. The benchmarks draw on two fixtures built on first use, and their
// backups, work folder and baseline output sit under one temporary directory per process. After
// the benchmarks, main has the program start itself again in a child mode, once per file size, to
// read the extraction's peak memory. The directory is deleted last, because those children still
// read the fixtures in it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vellumark;

// These rounds go both into the key bag that unlockFixture builds and into the OpenSSL baselines,
// so the two sides stay comparable when a number changes.
constexpr std::uint32_t sha256Rounds = 10'000'000;
constexpr std::uint32_t sha1Rounds = 10'000;
constexpr const char* password = "correct horse battery staple";

// The static makes the directory on the first call and gives the same path afterwards. The
// extraction child gets its paths as arguments instead: a call there would make a second
// directory, which its early return from main would leave behind.
fs::path benchRoot() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "vellumark-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and the pattern holds
        // the real name afterwards.
        if (!mkdtemp(pattern.data())) {
            std::abort();
        }
        return fs::path(pattern);
    }();
    return root;
}

// MARK: Unlocking

struct UnlockFixture {
    Fixtures::Bytes keyBagBytes;
    Fixtures::Bytes salt;
    Fixtures::Bytes dpSalt;
    std::optional<BackupKeyBag> keyBag;
    fs::path backupFolder;
};

// Built once, by whichever unlock benchmark runs first. The callers ask for it before their loops,
// so building it is not timed.
UnlockFixture& unlockFixture() {
    static UnlockFixture fixture = [] {
        UnlockFixture f;
        Fixtures::BackupBuilder builder(benchRoot() / "unlock-backup");
        builder.encryption = Fixtures::BackupEncryption{};
        builder.encryption->password = password;
        builder.encryption->iterations = sha1Rounds;
        builder.encryption->dpIterations = sha256Rounds;
        builder.addFile("HomeDomain", "Library/SMS/sms.db", "db");
        builder.write();
        f.keyBagBytes = builder.keyBag;
        f.keyBag = *BackupKeyBag::parse(f.keyBagBytes);
        // The baselines need the two salts separately: dpSalt for the SHA-256 pass and salt for
        // the SHA-1 pass that follows.
        f.salt = f.keyBag->salt;
        f.dpSalt = *f.keyBag->dpSalt;
        f.backupFolder = builder.folder;
        return f;
    }();
    return fixture;
}

// Starts from the key bag's raw bytes in each iteration, so parsing is timed along with the
// derivation. The secret is made once, outside the loop.
void BM_UnlockKeyBag(benchmark::State& state) {
    auto& fixture = unlockFixture();
    const SecureBytes secret = SecureBytes::fromText(password);
    for (auto _ : state) {
        auto keyBag = BackupKeyBag::parse(fixture.keyBagBytes);
        auto keys = keyBag->unlock(secret.bytes());
        if (!keys) {
            state.SkipWithError("unlock failed");
        }
        benchmark::DoNotOptimize(keys);
    }
}

// Chains two derivations: the password and dpSalt give 32 bytes after 10,000,000 SHA-256 rounds,
// and those bytes, as the password of a second pass with salt, give the key after 10,000 SHA-1
// rounds.
void BM_UnlockOpenSSLBaseline(benchmark::State& state) {
    auto& fixture = unlockFixture();
    unsigned char intermediate[32];
    unsigned char key[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), fixture.dpSalt.data(),
                          static_cast<int>(fixture.dpSalt.size()), sha256Rounds, EVP_sha256(), 32,
                          intermediate);
        // The intermediate is binary and may hold zero bytes, so its length is given as 32 rather
        // than taken with strlen.
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(intermediate), 32, fixture.salt.data(),
                          static_cast<int>(fixture.salt.size()), sha1Rounds, EVP_sha1(), 32, key);
        benchmark::DoNotOptimize(key);
    }
}

// Starts from the folder on disk rather than from key bag bytes in memory, so what it takes beyond
// BM_UnlockKeyBag is the rest of the work of opening.
void BM_UnlockBackup(benchmark::State& state) {
    auto& fixture = unlockFixture();
    const SecureBytes secret = SecureBytes::fromText(password);
    for (auto _ : state) {
        auto backup = IPhoneBackup::open(fixture.backupFolder, &secret, benchRoot() / "work");
        if (!backup) {
            state.SkipWithError("open failed");
        }
        benchmark::DoNotOptimize(backup);
    }
}

// MARK: Attachment lookups

// A timeline of many attachments asks for each once; after the first question builds the
// attachment index, every further one should cost a map lookup, whatever the index's size.
void BM_AttachmentLookup(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    Fixtures::BackupBuilder builder(benchRoot() / ("attachments-" + std::to_string(count)));
    for (std::size_t i = 0; i < count; ++i) {
        // Only entries are looked up here and no contents are extracted, so the files are declared
        // empty.
        builder.addFile("MediaDomain", "Library/SMS/Attachments/" + std::to_string(i) + ".jpeg", "")
            .storeData = false;
    }
    builder.write();
    auto backup = IPhoneBackup::init(builder.folder, benchRoot() / "work");
    if (!backup) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<std::string> paths;
    // Picks paths evenly spread over the index: 1,000 files give a step of 10 and 20,000 a step of
    // 200, so both sizes ask for 100 paths. The count has to be at least 100, or the step becomes
    // 0 and the loop never ends.
    for (std::size_t i = 0; i < count; i += count / 100) {
        // The question carries a "~/" that the names given to addFile lack, so the lookup has to
        // match one form to the other.
        paths.push_back("~/Library/SMS/Attachments/" + std::to_string(i) + ".jpeg");
    }
    // The first lookup builds the attachment index; only lookups in it are measured.
    ignoreResult((*backup)->attachmentEntry(paths.front()));
    for (auto _ : state) {
        for (const auto& path : paths) {
            auto found = (*backup)->attachmentEntry(path);
            if (!found || !*found) {
                state.SkipWithError("attachment not found");
            }
            benchmark::DoNotOptimize(found);
        }
    }
    // One iteration is a pass over all the paths, so the time shown is for 100 lookups, while the
    // item rate counts single ones.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
    (*backup)->close();
}

// MARK: Extraction

struct ExtractionFixture {
    fs::path backupFolder;
    // The file as the builder stored it on disk. The plain baseline reads it directly, while the
    // reader finds it through backupFolder.
    fs::path storedFile;
    // The length before encryption: the extracted file must have exactly this size, and the
    // throughput figures are based on it.
    std::uint64_t plainSize = 0;
};

// The size is part of the folder's name, so the 20 and 200 MB backups don't collide. The
// derivation rounds keep the builder's defaults, as unlocking is not what the extraction
// benchmarks time.
ExtractionFixture makeExtractionFixture(std::uint64_t megabytes) {
    ExtractionFixture f;
    Fixtures::BackupBuilder builder(benchRoot() / ("extract-" + std::to_string(megabytes)));
    builder.encryption = Fixtures::BackupEncryption{};
    builder.encryption->password = password;
    // The shift makes these binary megabytes: 200 gives 209,715,200 bytes.
    std::string content(megabytes << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Keeps the low eight bits of a shifted product, for contents that vary but are the same
        // on each run. With a 64-bit size_t the first bytes are 0, 187 and 119; for i = 1,
        // 2654435761 >> 13 is 324027, whose low byte is 187.
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    builder.addFile("AppDomain-net.whatsapp.WhatsApp", "Documents/big.bin", std::move(content));
    builder.write();
    f.backupFolder = builder.folder;
    // The big file is the only one added, so it is the front one.
    f.storedFile = builder.dataPathOf(builder.files.front());
    f.plainSize = megabytes << 20;
    return f;
}

ExtractionFixture& extractionFixture() {
    static ExtractionFixture fixture = makeExtractionFixture(200);
    return fixture;
}

void BM_ExtractEncrypted200MB(benchmark::State& state) {
    auto& fixture = extractionFixture();
    const SecureBytes secret = SecureBytes::fromText(password);
    for (auto _ : state) {
        // Opening includes unlocking, which is measured elsewhere, so the clock stands still for
        // it. Each iteration extracts from a newly opened backup.
        state.PauseTiming();
        auto backup = IPhoneBackup::open(fixture.backupFolder, &secret, benchRoot() / "work");
        auto entry = (*backup)->entry("AppDomain-net.whatsapp.WhatsApp", "Documents/big.bin");
        state.ResumeTiming();
        auto extracted = (*backup)->extractEntry(**entry);
        if (!extracted || fs::file_size(*extracted) != fixture.plainSize) {
            state.SkipWithError("extraction failed");
        }
        state.PauseTiming();
        (*backup)->close();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.plainSize));
}

// Reads the stored bytes in chunks, decrypts them with EVP and writes the output: the plain
// form of the extraction the reader does, as its baseline.
void plainDecryptFile(const fs::path& source, const fs::path& target, const Fixtures::Bytes& key,
                      std::vector<unsigned char>& input, std::vector<unsigned char>& output) {
    // The caller owns both buffers, so allocating them is not part of the measured work. The
    // output must be at least one 16-byte block larger than the input, the room EVP_DecryptUpdate
    // may need.
    FILE* in = std::fopen(source.c_str(), "rb");
    FILE* out = std::fopen(target.c_str(), "wb");
    // Chunks are already large, so stdio's own buffer would only add copying. setvbuf has to come
    // before any other operation on the stream.
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::setvbuf(out, nullptr, _IONBF, 0);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    unsigned char iv[16] = {};
    EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv);
    // With an arbitrary key the last block does not decrypt to valid padding, and the final step
    // would normally fail on it. Without padding, every whole block comes out of the update calls.
    EVP_CIPHER_CTX_set_padding(context, 0);
    std::size_t count = 0;
    while ((count = std::fread(input.data(), 1, input.size(), in)) > 0) {
        int produced = 0;
        EVP_DecryptUpdate(context, output.data(), &produced, input.data(), static_cast<int>(count));
        std::fwrite(output.data(), 1, static_cast<std::size_t>(produced), out);
    }
    int produced = 0;
    // With padding off this step yields no bytes, so there is nothing more to write.
    EVP_DecryptFinal_ex(context, output.data(), &produced);
    EVP_CIPHER_CTX_free(context);
    std::fclose(in);
    std::fclose(out);
}

// The same job written plainly: read the same stored bytes in 1 MiB chunks, decrypt them with
// EVP and write the output file. The key makes no difference to the work, so any key will do.
void BM_PlainEVPFileDecrypt200MB(benchmark::State& state) {
    auto& fixture = extractionFixture();
    const Fixtures::Bytes key = Fixtures::randomBytes(32);
    const fs::path target = benchRoot() / "baseline.out";
    std::vector<unsigned char> input(1 << 20);
    std::vector<unsigned char> output((1 << 20) + 16);
    for (auto _ : state) {
        plainDecryptFile(fixture.storedFile, target, key, input, output);
        state.PauseTiming();
        // Removed with the clock stopped, so that the next iteration creates a new file and does
        // not spend timed work truncating the old one.
        fs::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.plainSize));
}

// Decryption alone, in memory: the ceiling any file-based extraction approaches.
void BM_PlainEVPMemoryDecrypt200MB(benchmark::State& state) {
    // 209,715,200 bytes fit the int that EVP_DecryptUpdate takes as a length, so one call does it
    // all. The size is a multiple of 16, so with padding off no final step is needed to get the
    // last block.
    const std::size_t size = 200u << 20;
    std::vector<unsigned char> input(size, 0x5A);
    std::vector<unsigned char> output(size + 16);
    const Fixtures::Bytes key = Fixtures::randomBytes(32);
    for (auto _ : state) {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        unsigned char iv[16] = {};
        EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv);
        EVP_CIPHER_CTX_set_padding(context, 0);
        int produced = 0;
        EVP_DecryptUpdate(context, output.data(), &produced, input.data(), static_cast<int>(size));
        EVP_CIPHER_CTX_free(context);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// MARK: Interleaved comparisons
//
// The machine is shared, so each iteration runs the reader's operation and its OpenSSL baseline
// back to back and reports both; the ratio counters compare the two within the same moments.

double threadSeconds() {
    // Counts only the calling thread's CPU time: waiting is left out, and work on another thread
    // would show up in the wall time alone.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The steady clock's starting point is arbitrary, so only differences between two calls mean
// anything.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The library's own time covers both halves of an iteration, so the counters are the figures to
// read. The ratios are ours over OpenSSL's: 3 s against 2 s gives 1.5, and above 1 the reader is
// slower.
void BM_UnlockVersusOpenSSL(benchmark::State& state) {
    auto& fixture = unlockFixture();
    const SecureBytes secret = SecureBytes::fromText(password);
    double oursCPU = 0, baseCPU = 0, oursWall = 0, baseWall = 0;
    unsigned char intermediate[32];
    unsigned char key[32];
    for (auto _ : state) {
        double cpu = threadSeconds(), wall = wallSeconds();
        auto keyBag = BackupKeyBag::parse(fixture.keyBagBytes);
        auto keys = keyBag->unlock(secret.bytes());
        benchmark::DoNotOptimize(keys);
        oursCPU += threadSeconds() - cpu;
        oursWall += wallSeconds() - wall;
        // Both clocks are read anew so that the baseline's sum excludes the unlock before it. The
        // key bag and keys are destroyed at the end of the iteration, outside both sums.
        cpu = threadSeconds();
        wall = wallSeconds();
        PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), fixture.dpSalt.data(),
                          static_cast<int>(fixture.dpSalt.size()), sha256Rounds, EVP_sha256(), 32,
                          intermediate);
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(intermediate), 32, fixture.salt.data(),
                          static_cast<int>(fixture.salt.size()), sha1Rounds, EVP_sha1(), 32, key);
        benchmark::DoNotOptimize(key);
        baseCPU += threadSeconds() - cpu;
        baseWall += wallSeconds() - wall;
    }
    state.counters["oursCPU_s"] = oursCPU / static_cast<double>(state.iterations());
    state.counters["opensslCPU_s"] = baseCPU / static_cast<double>(state.iterations());
    state.counters["ratioCPU"] = oursCPU / baseCPU;
    state.counters["ratioWall"] = oursWall / baseWall;
}

void BM_ExtractVersusPlainEVP(benchmark::State& state) {
    auto& fixture = extractionFixture();
    const SecureBytes secret = SecureBytes::fromText(password);
    const Fixtures::Bytes key = Fixtures::randomBytes(32);
    const fs::path target = benchRoot() / "baseline.out";
    std::vector<unsigned char> input(1 << 20);
    std::vector<unsigned char> output((1 << 20) + 16);
    double oursCPU = 0, baseCPU = 0, oursWall = 0, baseWall = 0;
    for (auto _ : state) {
        auto backup = IPhoneBackup::open(fixture.backupFolder, &secret, benchRoot() / "work");
        auto entry = (*backup)->entry("AppDomain-net.whatsapp.WhatsApp", "Documents/big.bin");
        // Read only after the backup is open and the entry found, so that the sums compare
        // extraction with decryption and leave unlocking out.
        double cpu = threadSeconds(), wall = wallSeconds();
        auto extracted = (*backup)->extractEntry(**entry);
        oursCPU += threadSeconds() - cpu;
        oursWall += wallSeconds() - wall;
        if (!extracted || fs::file_size(*extracted) != fixture.plainSize) {
            state.SkipWithError("extraction failed");
        }
        (*backup)->close();

        cpu = threadSeconds();
        wall = wallSeconds();
        plainDecryptFile(fixture.storedFile, target, key, input, output);
        baseCPU += threadSeconds() - cpu;
        baseWall += wallSeconds() - wall;
        fs::remove(target);
    }
    const double bytes =
        static_cast<double>(fixture.plainSize) * static_cast<double>(state.iterations());
    // Decimal megabytes: 8 iterations of 209,715,200 bytes in 4 s come to about 419 MB/s.
    state.counters["oursMBps"] = bytes / oursWall / 1e6;
    state.counters["opensslMBps"] = bytes / baseWall / 1e6;
    // The baseline's time over ours, the other way round from BM_UnlockVersusOpenSSL: 2 s against
    // 4 s gives 0.5, so the reader runs at half the plain speed.
    state.counters["throughputShare"] = baseWall / oursWall;
    state.counters["cpuShare"] = baseCPU / oursCPU;
}

// MARK: Peak memory of one extraction, in a child process

int extractInChild(const char* folder, const char* work) {
    // Runs in a process of its own because ru_maxrss is a high-water mark that never falls, and
    // building the fixtures has already raised the parent's. The return values 2, 3 and 4 tell the
    // failing step; the parent only checks for nonzero.
    const SecureBytes secret = SecureBytes::fromText(password);
    auto backup = IPhoneBackup::open(folder, &secret, fs::path(work));
    if (!backup) {
        return 2;
    }
    auto entry = (*backup)->entry("AppDomain-net.whatsapp.WhatsApp", "Documents/big.bin");
    if (!entry || !*entry) {
        return 3;
    }
    // This peak already includes opening and unlocking. If the extraction stays below it, both
    // readings are equal, so the difference is growth over the earlier peak and not the
    // extraction's whole use.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto extracted = (*backup)->extractEntry(**entry);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    if (!extracted) {
        return 4;
    }
    std::printf("%ld %ld\n", before.ru_maxrss, after.ru_maxrss);
    return 0;
}

void reportPeakMemory() {
    char self[4096];
    // The link is resolved here because, inside the command, /proc/self would mean the shell.
    // readlink adds no terminator, so one byte is kept free for it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return;
    }
    self[length] = '\0';
    for (std::uint64_t megabytes : {20u, 200u}) {
        // The 200 MB backup is shared with the benchmarks and built here only if none of them ran;
        // the 20 MB one is made just for this.
        const ExtractionFixture fixture =
            megabytes == 200 ? extractionFixture() : makeExtractionFixture(megabytes);
        const std::string output = (benchRoot() / "rss.txt").string();
        // The quotes keep paths with spaces whole. The child's standard output goes to a file,
        // from which the two numbers are read back.
        const std::string command = std::string("'") + self + "' --extract-child '" +
                                    fixture.backupFolder.string() + "' '" +
                                    (benchRoot() / "work").string() + "' > '" + output + "'";
        if (std::system(command.c_str()) != 0) {
            std::printf("peak memory child failed for %llu MB\n",
                        static_cast<unsigned long long>(megabytes));
            continue;
        }
        std::ifstream in(output);
        long before = 0;
        long after = 0;
        in >> before >> after;
        std::printf("extracting %llu MB: peak RSS %ld KiB before the extraction, %ld KiB after\n",
                    static_cast<unsigned long long>(megabytes), before, after);
    }
}

} // namespace

// A fixed iteration count keeps the library from running slow benchmarks extra times to find one.
BENCHMARK(BM_UnlockKeyBag)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlockOpenSSLBaseline)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlockBackup)->Iterations(2)->Unit(benchmark::kMillisecond);
// Without a fixed count the library may call the function several times, and each call builds and
// opens the backup again before its loop.
BENCHMARK(BM_AttachmentLookup)->Arg(1'000)->Arg(20'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractEncrypted200MB)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEVPFileDecrypt200MB)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEVPMemoryDecrypt200MB)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlockVersusOpenSSL)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractVersusPlainEVP)->Iterations(8)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Checked before the benchmark library sees the arguments, so the child runs one extraction
    // and no benchmarks. The four arguments are the program, the flag, the backup folder and the
    // work folder.
    if (argc == 4 && std::strcmp(argv[1], "--extract-child") == 0) {
        return extractInChild(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportPeakMemory();
    // With an error code, a failed clean-up does not throw and leaves the exit status at 0.
    std::error_code ignored;
    fs::remove_all(benchRoot(), ignored);
    return 0;
}
