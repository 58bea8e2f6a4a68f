// Feeds arbitrary bytes to the application as a conversation's redaction file and reads it
// through the store the window uses: a file that decodes is saved again and must read back as
// what was saved; one that does not is put aside and must leave the name free.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "app/model/redaction_store.h"
#include "fuzz/support/fuzz_scratch.h"

namespace {

using namespace vellumark;

constexpr std::string_view conversationID = "iMessage;-;+44 7700 900123";

void writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// What a save keeps: items in message order, word lists that are not empty.
RedactionStore::Saved asSaved(RedactionStore::Saved saved) {
    std::stable_sort(
        saved.items.begin(), saved.items.end(),
        [](const Redaction& a, const Redaction& b) { return a.messageID < b.messageID; });
    std::erase_if(saved.words, [](const auto& entry) { return entry.second.empty(); });
    return saved;
}

bool isEmpty(const RedactionStore::Saved& saved) {
    return saved.items.empty() && saved.terms.empty() && saved.words.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzzing::clearScratchFolder();
    RedactionStore store(Fuzzing::scratchFolder() / "Redactions");
    const std::string id(conversationID);
    const std::filesystem::path file = store.fileURL(id);
    writeFile(file, data, size);

    auto loaded = store.load(id);
    if (!loaded) {
        if (description(loaded.error()).empty())
            __builtin_trap(); // every refusal has a sentence
        return 0;
    }
    if (loaded->keptUnreadableAs) {
        if (std::filesystem::exists(file) || !std::filesystem::exists(*loaded->keptUnreadableAs))
            __builtin_trap(); // an unreadable file is kept aside, and its name is free again
        Fuzzing::clearScratchFolder();
        return 0;
    }

    // What decodes must survive being saved and read again.
    const RedactionStore::Saved& saved = loaded->saved;
    auto written = store.save(saved.version, saved.items, saved.terms, saved.words, id);
    if (!written)
        __builtin_trap(); // a small file that was read can be written back
    auto again = store.load(id);
    if (!again || again->keptUnreadableAs)
        __builtin_trap(); // nothing is written that the next read refuses
    RedactionStore::Saved expected = asSaved(saved);
    if (isEmpty(expected) ? !isEmpty(again->saved) : !(again->saved == expected))
        __builtin_trap(); // saving and reading again loses or changes nothing
    Fuzzing::clearScratchFolder();
    return 0;
}
