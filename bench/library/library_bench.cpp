// The library over a large home folder: a 300,000-message chat.db, two backups of 100,000 messages
// each (one encrypted, cheap key derivation) and a 100,000-message WhatsApp export. Refresh and
// list against opening and listing each source alone; reading a conversation held by three
// sources against reading its three chats alone, with the peak memory of each read, and the
// merge against the merge as it stood before it grouped on indices (alone, also with its peak
// memory, page faults and CPU time in a child process); importing a
// 1,000,000-message WhatsApp .zip and reading all of it, with the peak memory of each.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/executor.h"
#include "core/library/library_merge.h"
#include "core/library/source_opening.h"
#include "core/library/vellumark_library.h"

#include "tests/core/library/reference_merge.h"
#include "tests/support/backup_builder.h"
#include "tests/support/chat_db_builder.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/whatsapp_export_fixture.h"

namespace vellumark {
namespace {

constexpr int sharedMessages = 100'000;
constexpr int macMessages = 300'000;
constexpr const char* alice = "+15550001";

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Alice's chat with `count` messages (GUIDs from `first`), plus `others` messages in other chats.
void writeChatDB(const std::filesystem::path& file, int first, int count, int others) {
    Fixtures::ChatDBBuilder builder(file);
    std::int64_t chat = builder.chat(
        {{"guid", std::string("iMessage;-;") + alice}, {"chat_identifier", alice}, {"style", 45}});
    std::int64_t handle = builder.handle(alice);
    builder.member(chat, handle);
    for (int i = first; i < first + count; ++i) {
        builder.message({{"guid", "G" + std::to_string(i)},
                         {"text", "Message number " + std::to_string(i)},
                         {"date", 1000 + i * 10},
                         {"is_from_me", i % 2},
                         {"handle_id", handle}},
                        chat);
    }
    for (int c = 0; c < 20 && others > 0; ++c) {
        std::string other = "+1555100" + std::to_string(c);
        std::int64_t otherChat = builder.chat(
            {{"guid", "iMessage;-;" + other}, {"chat_identifier", other}, {"style", 45}});
        std::int64_t otherHandle = builder.handle(other);
        builder.member(otherChat, otherHandle);
        for (int i = 0; i < others / 20; ++i)
            builder.message({{"guid", "O" + std::to_string(c) + "-" + std::to_string(i)},
                             {"text", "Other " + std::to_string(i)},
                             {"date", 500 + i * 7},
                             {"handle_id", otherHandle}},
                            otherChat);
    }
    builder.finish();
}

struct BigHome {
    Fixtures::ScratchDir scratch;
    std::filesystem::path home;
    std::filesystem::path encrypted;
    std::filesystem::path exportZip;

    BigHome() {
        home = scratch / "home";
        std::filesystem::path messages = home / "Library/Messages";
        std::filesystem::create_directories(messages);
        writeChatDB(messages / "chat.db", 0, sharedMessages, macMessages - sharedMessages);
        std::filesystem::path root = home / "Library/Application Support/MobileSync/Backup";
        std::filesystem::create_directories(root);
        for (int b = 0; b < 2; ++b) {
            std::filesystem::path sms = scratch / "sms.db";
            // Each backup overlaps the Mac by half and holds half of its own.
            writeChatDB(sms, sharedMessages / 2 * (b + 1), sharedMessages, 0);
            Fixtures::BackupBuilder backup(root / ("backup-" + std::to_string(b)));
            if (b == 1) {
                backup.encryption = Fixtures::BackupEncryption{};
                encrypted = backup.folder;
            }
            backup.addFile("HomeDomain", "Library/SMS/sms.db", readAll(sms));
            backup.write();
            std::filesystem::remove(sms);
        }
        std::string chat;
        for (int i = 0; i < sharedMessages; ++i) {
            int minute = i % 60, hour = (i / 60) % 24, day = 1 + (i / 1440) % 28,
                month = 1 + (i / 40320) % 12;
            chat += std::to_string(day) + "/" + std::to_string(month) + "/2023, " +
                    std::to_string(hour) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute) +
                    " - " + (i % 2 ? "Alice" : "Me") + ": WhatsApp message " + std::to_string(i) +
                    "\n";
        }
        std::filesystem::create_directories(home / "Downloads");
        exportZip = Fixtures::WhatsAppExportFixture{}
                        .add("_chat.txt", chat)
                        .writeZip(home / "Downloads", "WhatsApp Chat - Alice.zip");
    }
};

BigHome& bigHome() {
    static BigHome home;
    return home;
}

SecureBytes password() {
    std::string text = "secret";
    return SecureBytes(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void settle(ManualExecutor& main, ManualExecutor& background) {
    while (main.runAll() + background.runAll() > 0) {
    }
}

// Refresh, unlock, import the export: the whole list as the window sees it.
void BM_LibraryRefreshAndList(benchmark::State& state) {
    BigHome& home = bigHome();
    for (auto _ : state) {
        ManualExecutor main, background;
        VellumarkLibrary library(LibraryLocations::underHome(home.home), main, &background);
        library.refresh();
        settle(main, background);
        std::string locked =
            SourceDiscovery::backupEntryID(LibraryLocations::standardized(home.encrypted).string());
        library.unlock(locked, password(), [](auto) {});
        settle(main, background);
        std::optional<WhatsApp::WhatsAppExportFile::Opened> opened;
        library.openWhatsAppExport({home.exportZip}, {}, [&](auto r) {
            if (r)
                opened = *r;
        });
        settle(main, background);
        WhatsApp::WhatsAppParseOptions options;
        options.dateOrder = WhatsApp::WhatsAppDateOrder::dayMonthYear;
        library.importWhatsAppExport(*opened, options, std::string("Me"), {}, [](auto) {});
        settle(main, background);
        benchmark::DoNotOptimize(library.conversations().size());
        state.counters["conversations"] = static_cast<double>(library.conversations().size());
    }
}

// Each source opened and listed on its own, without the library.
void BM_SourcesAlone(benchmark::State& state) {
    BigHome& home = bigHome();
    LibraryLocations locations = LibraryLocations::underHome(home.home);
    for (auto _ : state) {
        DiscoveryResult found = SourceDiscovery::discoverSources(locations);
        SecureBytes secret = password();
        for (const DiscoveredSource& source : found.sources) {
            auto opened = SourceOpening::openDiscoveredSource(source, &secret, locations);
            if (opened)
                benchmark::DoNotOptimize((*opened)->source->conversations());
        }
        auto file = WhatsApp::WhatsAppExportFile::open(home.exportZip);
        WhatsApp::WhatsAppParseOptions options;
        options.dateOrder = WhatsApp::WhatsAppDateOrder::dayMonthYear;
        auto built =
            WhatsApp::WhatsAppExportSource::build(**file, options, std::string("Me"), "wa-x");
        benchmark::DoNotOptimize(built);
    }
}

struct OpenedThree {
    std::vector<std::shared_ptr<OpenSource>> sources;
    OpenedThree() {
        LibraryLocations locations = LibraryLocations::underHome(bigHome().home);
        SecureBytes secret = password();
        for (const DiscoveredSource& source : SourceDiscovery::discoverSources(locations).sources) {
            auto opened = SourceOpening::openDiscoveredSource(source, &secret, locations);
            if (opened)
                sources.push_back(*opened);
        }
    }
};

OpenedThree& openedThree() {
    static OpenedThree three;
    return three;
}

// A line of /proc/self/status ("VmRSS:", "VmHWM:") in megabytes.
double statusMegabytes(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key))
            return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0;
}

// Peak resident memory `work` adds, run in a child process. The child first hands the heap's
// free pages back and resets its high-water mark, so neither what the parent's earlier
// iterations left free in the heap nor what it held at the fork hides or inflates the peak.
double peakMegabytes(const std::function<void()>& work) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const double start = statusMegabytes("VmRSS:");
        work();
        const double peak = statusMegabytes("VmHWM:") - start;
        (void)!write(fds[1], &peak, sizeof peak);
        _exit(0);
    }
    close(fds[1]);
    double peak = -1;
    if (read(fds[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return peak;
}

void readMerged(const std::vector<std::shared_ptr<OpenSource>>& sources) {
    std::vector<LibraryReading::Member> members;
    for (const auto& source : sources)
        members.push_back({source, std::string("iMessage;-;") + alice});
    auto read = LibraryReading::readConversation(members, std::nullopt);
    benchmark::DoNotOptimize(read);
}

void readAlone(const std::vector<std::shared_ptr<OpenSource>>& sources) {
    for (const auto& source : sources) {
        auto chat = source->readChat(std::string("iMessage;-;") + alice, std::nullopt);
        benchmark::DoNotOptimize(chat);
    }
}

// The three chats read alone and all kept, as the merge needs them.
void readAloneKept(const std::vector<std::shared_ptr<OpenSource>>& sources) {
    std::vector<MessagesDBSource::ChatContents> kept;
    for (const auto& source : sources) {
        auto chat = source->readChat(std::string("iMessage;-;") + alice, std::nullopt);
        if (chat)
            kept.push_back(std::move(*chat));
    }
    benchmark::DoNotOptimize(kept);
}

void BM_ReadConversationOfThreeSources(benchmark::State& state) {
    auto& sources = openedThree().sources;
    for (auto _ : state)
        readMerged(sources);
    state.counters["peakMB"] = peakMegabytes([&] { readMerged(sources); });
}

void BM_ReadThreeChatsAlone(benchmark::State& state) {
    auto& sources = openedThree().sources;
    for (auto _ : state)
        readAlone(sources);
    state.counters["peakMB"] = peakMegabytes([&] { readAlone(sources); });
    state.counters["peakKeptMB"] = peakMegabytes([&] { readAloneKept(sources); });
}

// The floor under any merge: the three chats read and all held at once.
void BM_ReadThreeChatsKept(benchmark::State& state) {
    auto& sources = openedThree().sources;
    for (auto _ : state)
        readAloneKept(sources);
}

// The three chats read and merged by the merge as it stood before it grouped on indices, or by
// the merge itself: the same reads, so the difference is the merge's.
void readAndMerge(const std::vector<std::shared_ptr<OpenSource>>& sources, bool reference) {
    std::vector<std::vector<Message>> lists;
    for (const auto& source : sources) {
        auto chat = source->readChat(std::string("iMessage;-;") + alice, std::nullopt);
        if (chat)
            lists.push_back(std::move(chat->messages));
    }
    if (reference) {
        auto merged = ReferenceMerge::mergeMessages(std::move(lists));
        benchmark::DoNotOptimize(merged);
    } else {
        auto merged = LibraryMerge::mergeMessages(std::move(lists));
        benchmark::DoNotOptimize(merged);
    }
}

void BM_ReadAndMergeThreeChats(benchmark::State& state) {
    auto& sources = openedThree().sources;
    const bool reference = state.range(0) == 0;
    state.SetLabel(reference ? "reference merge" : "merge");
    for (auto _ : state)
        readAndMerge(sources, reference);
    state.counters["peakMB"] = peakMegabytes([&] { readAndMerge(sources, reference); });
}

// The three chats' messages as their readers hand them over (the Mac's half shared with the first
// backup, the first backup's other half shared with the second), made in memory so the merge can
// be measured, or counted under callgrind, without the home folder.
std::vector<std::vector<Message>> threeLists() {
    std::vector<std::vector<Message>> lists(3);
    for (int p = 0; p < 3; ++p) {
        const int first = p * sharedMessages / 2;
        lists[p].reserve(sharedMessages);
        for (int i = first; i < first + sharedMessages; ++i) {
            Message::Init init;
            init.id = (p == 0 ? "mac:" : "backup-" + std::to_string(p) + ":") +
                      std::to_string(i - first + 1);
            init.guid = "G" + std::to_string(i);
            init.date = Date(1000.0 + i * 10);
            init.isFromMe = i % 2 == 1;
            init.sender = Participant{init.isFromMe ? std::string() : std::string(alice),
                                      std::nullopt, init.isFromMe};
            init.service = Service::iMessage;
            init.text = "Message number " + std::to_string(i);
            init.source = p == 0 ? SourceKind::macMessages : SourceKind::iPhoneBackup;
            lists[p].push_back(Message(std::move(init)));
        }
    }
    return lists;
}

void mergeLists(std::vector<std::vector<Message>> lists, bool reference) {
    if (reference) {
        auto merged = ReferenceMerge::mergeMessages(std::move(lists));
        benchmark::DoNotOptimize(merged);
    } else {
        auto merged = LibraryMerge::mergeMessages(std::move(lists));
        benchmark::DoNotOptimize(merged);
    }
}

// The merge alone in a child process: the lists are made first, the heap's free pages handed
// back and the high-water mark reset, so the figures are the merge's own: its peak resident
// memory above the lists, the lists' own resident memory, its page faults (each a page the
// kernel had to find and clear) and its CPU time, user and system.
struct MergeFigures {
    double peakMB = -1;
    double listsMB = -1;
    double faults = -1;
    double userMs = -1;
    double systemMs = -1;
};

MergeFigures mergeFigures(bool reference) {
    MergeFigures figures;
    int fds[2];
    if (pipe(fds) != 0)
        return figures;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        malloc_trim(0);
        const double empty = statusMegabytes("VmRSS:");
        std::vector<std::vector<Message>> lists = threeLists();
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const double start = statusMegabytes("VmRSS:");
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        mergeLists(std::move(lists), reference);
        getrusage(RUSAGE_SELF, &after);
        auto ms = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
        };
        MergeFigures made;
        made.peakMB = statusMegabytes("VmHWM:") - start;
        made.listsMB = start - empty;
        made.faults = static_cast<double>(after.ru_minflt - before.ru_minflt);
        made.userMs = ms(after.ru_utime) - ms(before.ru_utime);
        made.systemMs = ms(after.ru_stime) - ms(before.ru_stime);
        (void)!write(fds[1], &made, sizeof made);
        _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &figures, sizeof figures) != sizeof figures)
        figures = MergeFigures{};
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return figures;
}

void BM_MergeThreeLists(benchmark::State& state) {
    const bool reference = state.range(0) == 0;
    state.SetLabel(reference ? "reference merge" : "merge");
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::vector<Message>> lists = threeLists();
        state.ResumeTiming();
        mergeLists(std::move(lists), reference);
    }
    const MergeFigures figures = mergeFigures(reference);
    state.counters["peakMB"] = figures.peakMB;
    state.counters["listsMB"] = figures.listsMB;
    state.counters["faults"] = figures.faults;
    state.counters["user_ms"] = figures.userMs;
    state.counters["system_ms"] = figures.systemMs;
}

// A 1,000,000-message WhatsApp .zip export made in memory (lines of 12 to 25 words from three
// senders, every fiftieth naming a photo the export left out) in its own folder, and its chat
// text's size.
struct MillionMessageExport {
    Fixtures::ScratchDir scratch;
    std::filesystem::path zip;
    double chatBytes = 0;

    MillionMessageExport() {
        static constexpr const char* words[] = {
            "the",  "of",   "and",  "to",  "in", "is",   "you", "that", "it",  "he",
            "was",  "for",  "on",   "are", "as", "with", "his", "they", "at",  "be",
            "this", "from", "have", "or",  "by", "one",  "had", "not",  "but", "what"};
        static constexpr const char* names[] = {"Ann Example", "Bo Sample", "Cy Third"};
        std::uint64_t state = 7;
        auto next = [&state](std::uint64_t below) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return (state >> 33) % below;
        };
        std::string chat;
        chat.reserve(120'000'000);
        char stamp[32];
        for (int i = 0; i < 1'000'000; ++i) {
            const int day = i / 1440, minute = i % 1440;
            std::snprintf(stamp, sizeof stamp, "%02d/%02d/%d, %02d:%02d - ", day % 360 % 30 + 1,
                          day % 360 / 30 + 1, 2021 + day / 360, minute / 60, minute % 60);
            chat += stamp;
            chat += names[i % 3];
            chat += ": ";
            if (i % 50 == 25) {
                chat += "IMG-" + std::to_string(i / 50) + ".jpg (file attached)";
            } else {
                for (std::uint64_t n = 12 + next(14); n > 0; --n) {
                    chat += words[next(std::size(words))];
                    chat += n > 1 ? " " : "";
                }
            }
            chat += '\n';
        }
        chatBytes = static_cast<double>(chat.size());
        std::filesystem::create_directories(scratch / "home");
        zip = Fixtures::WhatsAppExportFixture{}
                  .add("_chat.txt", chat)
                  .writeZip(scratch.path(), "WhatsApp Chat.zip");
    }
};

// Resident memory now and at its highest so far, in bytes.
std::pair<double, double> residentAndPeak() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double resident = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            resident = std::stod(line.substr(6)) * 1024.0;
        else if (line.starts_with("VmHWM:"))
            peak = std::stod(line.substr(6)) * 1024.0;
    }
    return {resident, peak};
}

// The import road through the library as the window takes it: open the .zip, import it, then
// read all its messages, in a child process of its own. Peak resident memory above what the
// process held before, after the import and after reading all, against the chat text's size;
// and the time of each step.
void BM_LibraryWhatsAppImportAndReadAll(benchmark::State& state) {
    static MillionMessageExport made;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    double figures[5] = {0, 0, 0, 0, 0};
    for (auto _ : state) {
        pid_t child = fork();
        if (child == 0) {
            using Clock = std::chrono::steady_clock;
            const double before = residentAndPeak().first;
            ManualExecutor main, background;
            VellumarkLibrary library(LibraryLocations::underHome(made.scratch / "home"), main,
                                     &background);
            const auto start = Clock::now();
            std::optional<WhatsApp::WhatsAppExportFile::Opened> opened;
            library.openWhatsAppExport({made.zip}, {}, [&](auto r) {
                if (r)
                    opened = *r;
            });
            settle(main, background);
            if (!opened)
                _exit(1);
            WhatsApp::WhatsAppParseOptions options;
            options.dateOrder = WhatsApp::WhatsAppDateOrder::dayMonthYear;
            options.timeZone = "UTC";
            std::optional<std::string> sourceID;
            library.importWhatsAppExport(std::move(*opened), options, std::string("Ann Example"),
                                         {}, [&](auto r) {
                                             if (r)
                                                 sourceID = r->id;
                                         });
            opened.reset();
            settle(main, background);
            const auto imported = Clock::now();
            const double importPeak = residentAndPeak().second;
            std::string conversationID;
            for (const LibraryConversation& listed : library.conversations())
                if (sourceID && std::find(listed.sourceIDs.begin(), listed.sourceIDs.end(),
                                          *sourceID) != listed.sourceIDs.end())
                    conversationID = listed.id;
            std::vector<Message> all;
            library.messages(conversationID, std::nullopt, std::nullopt, {}, [&](auto r) {
                if (r)
                    all = std::move(*r);
            });
            settle(main, background);
            const auto read = Clock::now();
            const double readPeak = residentAndPeak().second;
            const double result[5] = {importPeak - before, readPeak - before,
                                      static_cast<double>(all.size()),
                                      std::chrono::duration<double>(imported - start).count(),
                                      std::chrono::duration<double>(read - imported).count()};
            if (all.empty() || write(pipeEnds[1], result, sizeof result) != sizeof result)
                _exit(1);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            read(pipeEnds[0], figures, sizeof figures) != sizeof figures)
            state.SkipWithError("import or read failed");
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    state.counters["chat_MiB"] = made.chatBytes / 1048576.0;
    state.counters["import_peak_per_chat_byte"] = figures[0] / made.chatBytes;
    state.counters["read_all_peak_per_chat_byte"] = figures[1] / made.chatBytes;
    state.counters["messages"] = figures[2];
    state.counters["import_s"] = figures[3];
    state.counters["read_all_s"] = figures[4];
}

} // namespace
} // namespace vellumark

// The reads are registered in rounds, so the runs compared alternate under the same load:
// the three chats alone and kept, read and merged by the reference merge and by the merge, and
// the library's whole read.
int main(int argc, char** argv) {
    using namespace vellumark;
    benchmark::RegisterBenchmark("BM_LibraryRefreshAndList", BM_LibraryRefreshAndList)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_SourcesAlone", BM_SourcesAlone)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    for (int round = 1; round <= 3; ++round)
        benchmark::RegisterBenchmark(("BM_MergeThreeLists/round:" + std::to_string(round)).c_str(),
                                     BM_MergeThreeLists)
            ->Arg(0)
            ->Arg(1)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    for (int round = 1; round <= 3; ++round) {
        const std::string suffix = "/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(("BM_ReadThreeChatsAlone" + suffix).c_str(),
                                     BM_ReadThreeChatsAlone)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark(("BM_ReadThreeChatsKept" + suffix).c_str(),
                                     BM_ReadThreeChatsKept)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark(("BM_ReadAndMergeThreeChats" + suffix).c_str(),
                                     BM_ReadAndMergeThreeChats)
            ->Arg(0)
            ->Arg(1)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark(("BM_ReadConversationOfThreeSources" + suffix).c_str(),
                                     BM_ReadConversationOfThreeSources)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    }
    benchmark::RegisterBenchmark("BM_LibraryWhatsAppImportAndReadAll",
                                 BM_LibraryWhatsAppImportAndReadAll)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
