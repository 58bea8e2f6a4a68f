// The roads that open a WhatsApp export: sorting what was chosen, finding the chat text in a .zip
// or a folder, reading a text file whole, and the preview with its title and owner suggestion.
#include "core/whatsapp/whatsapp_export_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/file_sha256.h"
#include "core/base/nfc.h"
#include "core/base/sha256.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/storage/safe_file.h"
#include "core/whatsapp/detail/export_names.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp {

using WhatsAppDetail::equalIgnoringCase;
using WhatsAppDetail::findIgnoringCase;
using WhatsAppDetail::lastComponent;
using WhatsAppDetail::lowercased;
using WhatsAppDetail::lowerExtension;
namespace Parser = WhatsAppExportParser;

namespace {

// Unsigned, because it is compared with zip entry sizes and byte counts that are unsigned as well.
constexpr std::uint64_t chatLimit = static_cast<std::uint64_t>(Parser::maxFileBytes);

// Size, modification time and inode together stand for one state of a file. The time joins seconds
// and nanoseconds in one double, so 2 s and 500000000 ns become 2.5. The inode tells apart two
// files that share size and time, as when one is renamed over the other.
std::optional<WhatsAppFileSignature> signatureOf(const struct stat& status) {
    return WhatsAppFileSignature{static_cast<std::int64_t>(status.st_size),
                                 static_cast<double>(status.st_mtim.tv_sec) +
                                     static_cast<double>(status.st_mtim.tv_nsec) / 1e9,
                                 static_cast<std::uint64_t>(status.st_ino)};
}

std::string fileNameOf(const std::filesystem::path& path) {
    return std::string(lastComponent(path.string()));
}

// Cuts at the last dot only, so "a.b.txt" gives "a.b". A dot in first place does not count as the
// start of an extension: ".txt" comes back whole.
std::string withoutExtension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// Reads at most `limit` + 1 bytes from an open descriptor, so that a file that grows while it is
// read can never make us hold more than one byte over the limit.
Expected<std::string, WhatsAppImportError> readAtMost(int fd, std::uint64_t limit,
                                                      std::uint64_t expected) {
    std::string bytes;
    // One byte more than expected, so that a file of the expected length meets its end without
    // growing the buffer: for 100 bytes there are 101, and the second read still has one byte of
    // room in which to return 0.
    bytes.resize(std::min(expected, limit) + 1);
    std::uint64_t filled = 0;
    // Ends once limit + 1 bytes are held. A result longer than `limit` is how the caller learns
    // that the file is too large; this function itself does not report it.
    while (filled <= limit) {
        // Only reached when the file is longer than expected. Here `filled` is at most `limit`, so
        // the new size is larger by at least one byte, and read is never asked for 0 bytes, which
        // would look like the end of the file.
        if (filled == bytes.size())
            bytes.resize(std::min<std::uint64_t>(bytes.size() * 2, limit + 1));
        ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            // A signal came before any byte was read; nothing is lost by asking again.
            if (errno == EINTR)
                continue;
            return Unexpected(WhatsAppImportError::notReadable(std::strerror(errno)));
        }
        if (got == 0)
            break;
        filled += static_cast<std::uint64_t>(got);
    }
    // Drops the unused tail, so the size is the number of bytes really read.
    bytes.resize(filled);
    return bytes;
}

// The common end of the three roads: the first parsing pass and the preview.
Expected<WhatsAppExportFile::Opened, WhatsAppSourceError>
finish(std::string bytes, WhatsAppExportFile file, std::string fileName, bool isZip,
       std::optional<std::string> zipSHA256, std::vector<std::string> attachmentNames,
       const std::stop_token& stop) {
    // Must come before the parsing, which takes the bytes away by move.
    std::string textSHA256 = sha256Hex(bytes);
    VELLUMARK_TRY_ASSIGN(WhatsAppRawChat raw, Parser::analyze(std::move(bytes), stop));
    // Text without a single message header is refused. If it has dated lines in a form the parser
    // does not know, the error carries one as a sample, which tells the user more than "no
    // messages".
    if (raw.analysis.headerCount < 1) {
        if (auto sample = Parser::unreadableDateSample(raw.bytes))
            return Unexpected(WhatsAppImportError::unreadableFormat(*sample));
        return Unexpected(WhatsAppImportError::noMessages());
    }
    WhatsAppImportPreview& preview = file.preview;
    preview.fileName = fileName;
    preview.title = WhatsAppExportFile::chatTitle(fileName);
    preview.isZip = isZip;
    preview.attachmentFileCount = static_cast<std::int64_t>(attachmentNames.size());
    // The digest of what was chosen: the whole archive for a .zip, otherwise the text itself, in
    // which case both digests are equal. It has to be set before the next line moves `textSHA256`
    // away.
    preview.sha256 = zipSHA256 ? *zipSHA256 : textSHA256;
    preview.textSHA256 = std::move(textSHA256);
    preview.analysis = raw.analysis;
    std::vector<std::string> senders;
    for (const auto& sender : raw.analysis.senders)
        senders.push_back(sender.name);
    // Needs the title set above, since the suggestion compares the two senders with it.
    preview.suggestedOwner = WhatsAppExportFile::ownerSuggestion(preview.title, senders);
    // Moved only now, because the preview and the sender list are copied out of `raw` first.
    file.raw = std::move(raw);
    file.attachmentIndex = WhatsAppAttachmentIndex::build(attachmentNames);
    // The file is handed out as const: whoever shares it can read it but not change it.
    return std::make_shared<const WhatsAppExportFile>(std::move(file));
}

// Whether a text holds a chat: message headers, or dated lines in a form the parser cannot read.
Expected<bool, WhatsAppImportError> isPlausibleChat(std::string bytes,
                                                    const std::stop_token& stop) {
    // The bytes are used up here, so a caller that settles on this candidate has to read it again.
    auto raw = Parser::analyze(std::move(bytes), stop);
    if (!raw) {
        // Cancellation must not be turned into "not a chat", or the caller would go on to the next
        // candidate. Any other parsing failure just rules this text out.
        if (raw.error().isCancelled())
            return Unexpected(raw.error());
        return false;
    }
    return raw->analysis.headerCount >= 1 || Parser::unreadableDateSample(raw->bytes).has_value();
}

// ---- .zip ------------------------------------------------------------------------------------

std::size_t pathDepth(std::string_view name) {
    // Counts the non-empty components, so doubled and trailing slashes add nothing: "a//b.txt" and
    // "a/b/" both give 2, and an empty name gives 0.
    std::size_t depth = 0;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t slash = name.find('/', start);
        std::size_t end = slash == std::string_view::npos ? name.size() : slash;
        if (end > start)
            ++depth;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return depth;
}

// Leaves out what macOS adds to an archive: the "__MACOSX/" tree at its root, and hidden
// companions such as "._chat.txt", which end in .txt but hold no chat text.
bool isTextCandidate(std::string_view name) {
    std::string lower = lowercased(name);
    std::string_view last = lastComponent(name);
    return lower.ends_with(".txt") && !lower.starts_with("__macosx/") && !last.starts_with('.');
}

// The entry nearest the root of the archive. The strict comparison keeps the first one listed when
// depths are equal; an empty list gives null.
const WhatsAppZipArchive::Entry*
fewestComponents(std::span<const WhatsAppZipArchive::Entry* const> entries) {
    const WhatsAppZipArchive::Entry* best = nullptr;
    for (const auto* entry : entries)
        if (!best || pathDepth(entry->name) < pathDepth(best->name))
            best = entry;
    return best;
}

// Chooses by name and size alone, without extracting anything: first "_chat.txt", then a name that
// starts with "whatsapp", then the largest text. Gives null if there is no candidate. The pointer
// leads into `archive.entries()`, so it is good only as long as the archive lives.
const WhatsAppZipArchive::Entry* primaryChatEntry(const WhatsAppZipArchive& archive) {
    std::vector<const WhatsAppZipArchive::Entry*> candidates, chatNamed, whatsAppNamed;
    for (const auto& entry : archive.entries()) {
        if (!isTextCandidate(entry.name))
            continue;
        candidates.push_back(&entry);
        std::string last = lowercased(lastComponent(entry.name));
        if (last == "_chat.txt")
            chatNamed.push_back(&entry);
        else if (last.starts_with("whatsapp"))
            whatsAppNamed.push_back(&entry);
    }
    if (!chatNamed.empty())
        return fewestComponents(chatNamed);
    if (!whatsAppNamed.empty())
        return fewestComponents(whatsAppNamed);
    // No telling name, so size decides; of equal sizes the first listed stays.
    const WhatsAppZipArchive::Entry* largest = nullptr;
    for (const auto* entry : candidates)
        if (!largest || entry->size > largest->size)
            largest = entry;
    return largest;
}

// Refines the choice by name with a look at the contents. A null result is a success that means
// "no chat text"; openZip turns it into an error with a reason.
Expected<const WhatsAppZipArchive::Entry*, WhatsAppSourceError>
chooseChatEntry(const WhatsAppZipArchive& archive, std::string_view zipStem,
                const std::stop_token& stop) {
    const WhatsAppZipArchive::Entry* primary = primaryChatEntry(archive);
    // The name "_chat.txt" settles the matter, and no other entry is extracted.
    if (!primary || lowercased(lastComponent(primary->name)) == "_chat.txt")
        return primary;
    std::vector<const WhatsAppZipArchive::Entry*> candidates;
    for (const auto& entry : archive.entries())
        if (isTextCandidate(entry.name))
            candidates.push_back(&entry);
    // With a single candidate there is nothing to compare. Whether it really is a chat shows when
    // `finish` parses it.
    if (candidates.size() < 2)
        return primary;
    std::vector<const WhatsAppZipArchive::Entry*> plausible;
    for (const auto* candidate : candidates) {
        if (stop.stop_requested())
            return Unexpected(Cancelled{});
        auto bytes = archive.entryData(*candidate, chatLimit, stop);
        if (!bytes) {
            // An entry that cannot be extracted drops out of the comparison, and the others still
            // get their turn. Only cancellation ends the search.
            if (bytes.error().isCancelled())
                return Unexpected(bytes.error());
            continue;
        }
        VELLUMARK_TRY_ASSIGN(bool isChat, isPlausibleChat(std::move(*bytes), stop));
        if (isChat)
            plausible.push_back(candidate);
    }
    // No text looks like a chat. The choice by name is returned all the same, so that parsing it
    // later produces the precise error.
    if (plausible.empty())
        return primary;
    if (plausible.size() == 1)
        return plausible.front();
    // Several chats: the one named like the archive wins. For "Family.zip" holding "Family.txt"
    // and "Work.txt", that is "Family.txt".
    for (const auto* candidate : plausible)
        if (equalIgnoringCase(withoutExtension(lastComponent(candidate->name)), zipStem))
            return candidate;
    std::vector<std::string> names;
    for (const auto* candidate : plausible)
        names.emplace_back(lastComponent(candidate->name));
    // Sorted, so that the list shown does not depend on the order inside the archive.
    std::sort(names.begin(), names.end());
    return Unexpected(WhatsAppImportError::severalChatFiles(std::move(names)));
}

// No usable chat text: say why when a text entry was set aside, instead of saying there is none.
WhatsAppImportError missingChatError(const WhatsAppZipArchive& archive) {
    // A pass of its own, so that this reason wins over the ones below even if its entry comes
    // later in the list.
    for (const auto& skipped : archive.skipped())
        if (lowercased(skipped.name).ends_with(".txt") &&
            skipped.reason.find("ratio") != std::string::npos)
            return WhatsAppImportError::zipProblem("the chat text is not plausible");
    for (const auto& skipped : archive.skipped()) {
        if (!isTextCandidate(skipped.name))
            continue;
        // The reasons are compared as plain text. Their wording here has to stay the same as the
        // wording the archive reader gives; with a differing word, the search ends in the general
        // error at the bottom.
        if (skipped.reason == "encrypted entry")
            return WhatsAppImportError::notReadable("the chat text in this .zip is encrypted");
        if (skipped.reason == "symbolic link")
            return WhatsAppImportError::notReadable(
                "the chat text in this .zip is a link, not a file");
        if (skipped.reason == "duplicate name")
            return WhatsAppImportError::notReadable(
                "the chat text in this .zip is listed more than once");
        if (skipped.reason == "its data overlaps another entry")
            return WhatsAppImportError::notReadable(
                "the chat text in this .zip overlaps other files in it");
    }
    return WhatsAppImportError::noChatInArchive();
}

// ---- Folder ----------------------------------------------------------------------------------

struct FolderFile {
    std::string name;
    // As seen while listing. It serves only to find the largest candidate; readInFolder takes the
    // size afresh before reading.
    std::int64_t size = 0;
};

// A chat text read relative to the opened folder: never through a link, never more than the
// limit plus one byte, and unchanged between the looks before and after.
Expected<WhatsAppExportFile::TextFile, WhatsAppImportError> readInFolder(int folder,
                                                                         const std::string& name) {
    // O_NOFOLLOW makes the open fail if the name is a symbolic link. O_NONBLOCK keeps it from
    // waiting for a writer if the name is a FIFO. O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    FileHandle handle(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!handle.isOpen())
        return Unexpected(WhatsAppImportError::notReadable(std::strerror(errno)));
    struct stat before {};
    // Asked of the open descriptor, not of the name, so the file tested is the very file that is
    // read.
    if (fstat(handle.fd(), &before) != 0 || !S_ISREG(before.st_mode))
        return Unexpected(WhatsAppImportError::notReadable("not a regular file"));
    // Non-blocking mode was only needed for the open. Now that this is known to be a regular file,
    // reading goes on in the usual mode.
    int flags = fcntl(handle.fd(), F_GETFL);
    if (flags != -1)
        fcntl(handle.fd(), F_SETFL, flags & ~O_NONBLOCK);
    // Checked before any buffer is made. The second check after reading is for a file that grew in
    // between.
    if (static_cast<std::uint64_t>(before.st_size) > chatLimit)
        return Unexpected(WhatsAppImportError::tooLarge(before.st_size));
    VELLUMARK_TRY_ASSIGN(std::string bytes, readAtMost(handle.fd(), chatLimit,
                                                       static_cast<std::uint64_t>(before.st_size)));
    if (bytes.size() > chatLimit)
        return Unexpected(WhatsAppImportError::tooLarge(static_cast<std::int64_t>(bytes.size())));
    struct stat after {};
    // This look goes through the name again, not the descriptor. A file put in its place shows by
    // its inode, and a link put there is seen as the link itself, because it is not followed.
    if (fstatat(folder, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 ||
        signatureOf(after) != signatureOf(before))
        return Unexpected(WhatsAppImportError::fileChanged());
    return WhatsAppExportFile::TextFile{std::move(bytes), signatureOf(before)};
}

} // namespace

// ---- Signatures, sizes, index, preview -------------------------------------------------------

std::optional<WhatsAppFileSignature> WhatsAppFileSignature::of(const std::filesystem::path& url) {
    // Follows symbolic links, so the signature is that of the target. No value means that the path
    // could not be examined at all.
    struct stat status {};
    if (stat(url.c_str(), &status) != 0)
        return std::nullopt;
    return signatureOf(status);
}

// Unlike the signature, this does not follow links: for a symbolic link it gives the size of the
// link itself, not of its target.
std::optional<std::int64_t> attributeFileSize(const std::filesystem::path& url) {
    struct stat status {};
    if (lstat(url.c_str(), &status) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

std::int64_t attributeFileSizeOrZero(const std::filesystem::path& url) {
    return attributeFileSize(url).value_or(0);
}

// Each of these three accessors gives null when the provider holds another kind of source, so a
// caller can try them one after the other, as sizeOfFile does.
const WhatsAppZipArchive* WhatsAppExportFile::Provider::zip() const {
    const Zip* archive = std::get_if<Zip>(&value);
    return archive ? archive->get() : nullptr;
}
const WhatsAppExportFile::Provider::Folder* WhatsAppExportFile::Provider::folder() const {
    return std::get_if<Folder>(&value);
}
const WhatsAppExportFile::Provider::Files* WhatsAppExportFile::Provider::files() const {
    return std::get_if<Files>(&value);
}

// `storedName` must be spelled as it was listed on opening: the full entry name for a .zip, the
// plain file name for a folder or for files chosen one by one. Unknown names give no value, which
// is different from a size of 0.
std::optional<std::int64_t>
WhatsAppExportFile::Provider::sizeOfFile(std::string_view storedName) const {
    if (const WhatsAppZipArchive* archive = zip()) {
        const auto* entry = archive->entry(storedName);
        if (!entry)
            return std::nullopt;
        // Entry sizes are unsigned 64-bit numbers. Without this cap, a size above the signed
        // maximum would turn negative in the cast.
        constexpr auto largest =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(std::min(entry->size, largest));
    }
    if (const Folder* root = folder())
        return attributeFileSize(root->root / std::string(storedName));
    // Files chosen together can lie in different directories, so the full path comes from the map
    // and is not built from a root.
    if (const Files* chosen = files()) {
        auto found = chosen->byName.find(std::string(storedName));
        if (found == chosen->byName.end())
            return std::nullopt;
        return attributeFileSize(found->second);
    }
    return std::nullopt;
}

WhatsAppAttachmentIndex WhatsAppAttachmentIndex::build(std::span<const std::string> names) {
    WhatsAppAttachmentIndex index;
    index.exact.reserve(names.size());
    for (const std::string& name : names) {
        // Both tables use the composed Unicode form as key, so an "é" stored as one character and
        // one stored as "e" plus an accent meet. The values keep the original spelling, because
        // the provider looks files up by it.
        std::string key = Nfc::normalized(name);
        index.byBase[lowercased(lastComponent(key))].push_back(name);
        // Two names that normalize to the same key count once, and the first one stays. The key is
        // moved away here, so the entry in `byBase` has to be made before.
        if (index.exact.emplace(std::move(key), name).second)
            ++index.count;
    }
    return index;
}

// Goes from strict to lenient: the whole normalized path, then the same last component in any
// folder, then that component regardless of case. If more than one is left, the one nearest the
// root wins, provided it is alone at that depth.
WhatsAppAttachmentIndex::Match WhatsAppAttachmentIndex::match(std::string_view name) const {
    const std::string key = Nfc::normalized(name);
    if (auto found = exact.find(key); found != exact.end())
        return {Match::Kind::found, found->second, false};
    const std::string base(lastComponent(key));
    auto listed = byBase.find(lowercased(base));
    if (listed == byBase.end() || listed->second.empty())
        return {};
    std::vector<const std::string*> same;
    // The stored names are not normalized, so this is done again here; otherwise a decomposed name
    // would wrongly count as differing in case.
    for (const std::string& candidate : listed->second)
        if (lastComponent(Nfc::normalized(candidate)) == base)
            same.push_back(&candidate);
    // Other letter case is accepted only if no candidate has the same case. Asking for "IMG.JPG"
    // when only "img.jpg" exists finds it, with the flag set in the result.
    const bool caseOnly = same.empty();
    std::vector<const std::string*> pool = same;
    if (caseOnly)
        for (const std::string& candidate : listed->second)
            pool.push_back(&candidate);
    if (pool.size() == 1)
        return {Match::Kind::found, *pool.front(), caseOnly};
    // For "photo.jpg" with "a/photo.jpg" and "a/b/photo.jpg", the depths are 2 and 3, and the
    // first is found. With "a/photo.jpg" and "b/photo.jpg" both are 2, and the result is
    // ambiguous.
    std::size_t smallest = std::numeric_limits<std::size_t>::max();
    for (const std::string* candidate : pool)
        smallest = std::min(smallest, pathDepth(*candidate));
    const std::string* only = nullptr;
    for (const std::string* candidate : pool) {
        if (pathDepth(*candidate) != smallest)
            continue;
        // A second candidate at the smallest depth: no name is returned, so that no attachment is
        // picked by chance.
        if (only)
            return {Match::Kind::ambiguous, {}, false};
        only = candidate;
    }
    // `only` is set here: the pool is not empty, and at least one candidate has the smallest
    // depth.
    return {Match::Kind::found, *only, caseOnly};
}

// Folders are dropped, so files of the same name in different folders become a single entry.
NameSet WhatsAppAttachmentIndex::baseNames() const {
    NameSet names;
    names.reserve(exact.size());
    for (const auto& [key, stored] : exact) {
        std::string last(lastComponent(key));
        names.insert(Nfc::normalized(last));
        names.insert(std::move(last));
    }
    return names;
}

std::vector<std::string> WhatsAppImportPreview::senderNames() const {
    std::vector<std::string> names;
    names.reserve(analysis.senders.size());
    for (const auto& sender : analysis.senders)
        names.push_back(sender.name);
    return names;
}

bool WhatsAppImportPreview::needsDateOrder() const {
    return !analysis.dateOrder.isDecided();
}

// ---- Title and owner -------------------------------------------------------------------------

namespace {

bool isSpaceOrTab(char32_t scalar) {
    return scalar == U' ' || scalar == U'\t';
}

std::string trimmedSpacesAndTabs(std::string_view text) {
    return std::string(Unicode::trimScalars(text, isSpaceOrTab));
}

// " (12)" at the end, as a copied file is named.
std::string_view withoutCopyNumber(std::string_view name) {
    if (!name.ends_with(')'))
        return name;
    std::size_t open = name.rfind(" (");
    if (open == std::string_view::npos)
        return name;
    // The 3 stands for the space and the two brackets. In "Chat (12)" the space is at 4 and the
    // length is 9, so 2 characters are taken from position 6.
    std::string_view digits = name.substr(open + 2, name.size() - open - 3);
    if (digits.empty())
        return name;
    bool allDigits = true;
    Utf8::forEachScalar(digits, [&](char32_t scalar, std::size_t, std::size_t) {
        // Decimal digits of any script count, not only 0 to 9.
        if (Unicode::generalCategory(scalar) != Unicode::GeneralCategory::decimalNumber)
            allDigits = false;
    });
    return allDigits ? name.substr(0, open) : name;
}

// What stands between "WhatsApp Chat" and the name of the chat in exports of various languages.
// The spaces belong to the match: without them, " con " would also be found inside a name such as
// "Conrad".
constexpr std::string_view connectors[] = {
    " - ",      " with ",   " mit ", " con ", " avec ",   " met ",    " com ", " med ",
    " kanssa ", " \u0441 ", " ile ", " z ",   " \u2013 ", " \u2014 ", " : ",   "_with_",
};

std::optional<std::string> titleAroundWhatsApp(std::string_view name) {
    // Turkish puts the name first: "Anna ile WhatsApp Sohbeti" gives "Anna". This has to come
    // before the general search, which would take the text after " ile ". If "WhatsApp" does not
    // follow it, " ile " is treated like the other connectors.
    if (auto ile = findIgnoringCase(name, " ile ")) {
        auto whatsApp = findIgnoringCase(name, "whatsapp");
        if (whatsApp && whatsApp->begin >= ile->end) {
            std::string before = trimmedSpacesAndTabs(name.substr(0, ile->begin));
            if (!before.empty())
                return before;
        }
    }
    // The leftmost connector counts, whatever its place in the table, so that connectors within
    // the chat name survive: "WhatsApp Chat with Anna - Work" gives "Anna - Work".
    std::optional<WhatsAppDetail::Found> earliest;
    for (std::string_view connector : connectors) {
        auto at = findIgnoringCase(name, connector);
        if (at && (!earliest || at->begin < earliest->begin))
            earliest = at;
    }
    if (earliest) {
        std::string after = trimmedSpacesAndTabs(name.substr(earliest->end));
        if (!after.empty())
            return after;
    }
    // No connector led to a name. The word after "WhatsApp" is then taken for the word "chat" in
    // some language, and the rest for the name: "WhatsApp Chat Anna Maria" gives "Anna Maria".
    auto whatsApp = findIgnoringCase(name, "whatsapp");
    if (!whatsApp)
        return std::nullopt;
    std::string_view rest = Unicode::trimScalars(name.substr(whatsApp->end), [](char32_t c) {
        return c == U' ' || c == U'-' || c == U'_' || c == U':';
    });
    std::vector<std::string_view> words;
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t space = rest.find(' ', start);
        std::size_t end = space == std::string_view::npos ? rest.size() : space;
        if (end > start)
            words.push_back(rest.substr(start, end - start));
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    // Counted in characters and not in bytes, so that the limit below is the same for scripts that
    // take several bytes per letter.
    std::size_t firstLength = 0;
    if (!words.empty())
        Utf8::forEachScalar(words[0], [&](char32_t, std::size_t, std::size_t) { ++firstLength; });
    // With one word there is no name left after it, and a first word of more than 12 characters is
    // not taken for "chat". The caller then keeps the whole file name.
    if (words.size() < 2 || firstLength > 12)
        return std::nullopt;
    std::string title;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (i > 1)
            title += ' ';
        title += words[i];
    }
    return title;
}

} // namespace

// The extension goes first, because the copy number stands before it: "WhatsApp Chat with Anna
// (2).txt" loses ".txt", then " (2)", and ends as "Anna".
std::string WhatsAppExportFile::chatTitle(std::string_view fileName) {
    std::string name = withoutExtension(lastComponent(fileName));
    // The view points into `name` itself, so it is copied into a new string before `name` is
    // overwritten.
    name = std::string(withoutCopyNumber(name));
    // Names without "WhatsApp" are not taken apart: "Notes - May.txt" keeps the title "Notes -
    // May".
    if (lowercased(name).find("whatsapp") != std::string::npos)
        if (auto title = titleAroundWhatsApp(name))
            return *title;
    return name.empty() ? "WhatsApp chat" : name;
}

// In a chat of two, the export is named after the other person, so the sender who is not in the
// title is suggested as owner: title "Anna" with senders "Anna" and "Ben" gives "Ben".
std::optional<std::string>
WhatsAppExportFile::ownerSuggestion(std::string_view title, std::span<const std::string> senders) {
    if (senders.size() != 2)
        return std::nullopt;
    bool first = equalIgnoringCase(senders[0], title);
    bool second = equalIgnoringCase(senders[1], title);
    // Equal means that neither or both match the title, and then nothing points to one of them.
    if (first == second)
        return std::nullopt;
    return first ? senders[1] : senders[0];
}

// ---- Reading a text file ---------------------------------------------------------------------

Expected<WhatsAppExportFile::TextFile, WhatsAppImportError>
WhatsAppExportFile::readTextFile(const std::filesystem::path& url) {
    if (SafeFile::classify(url) != SafeFile::PathKind::regularFile)
        return Unexpected(WhatsAppImportError::notReadable("not a regular file"));
    // Taken before the file is opened, so that a change at any moment up to the last check shows
    // as a difference.
    auto first = WhatsAppFileSignature::of(url);
    if (first && static_cast<std::uint64_t>(std::max<std::int64_t>(first->size, 0)) > chatLimit)
        return Unexpected(WhatsAppImportError::tooLarge(first->size));
    auto handle = SafeFile::openForReading(url);
    if (!handle)
        return Unexpected(WhatsAppImportError::notReadable(description(handle.error())));
    // The size from the signature is only a hint for the buffer. If there is none, reading starts
    // with one byte of room and grows as needed.
    VELLUMARK_TRY_ASSIGN(
        std::string bytes,
        readAtMost(handle->fd(), chatLimit,
                   first ? static_cast<std::uint64_t>(std::max<std::int64_t>(first->size, 0)) : 0));
    if (bytes.size() > chatLimit)
        return Unexpected(WhatsAppImportError::tooLarge(static_cast<std::int64_t>(bytes.size())));
    // Looks at the path again, so a file that was replaced during reading is noticed as well as
    // one that was written to.
    if (WhatsAppFileSignature::of(url) != first)
        return Unexpected(WhatsAppImportError::fileChanged());
    return TextFile{std::move(bytes), first};
}

// ---- The roads -------------------------------------------------------------------------------

Expected<WhatsAppExportFile::Opened, WhatsAppSourceError>
WhatsAppExportFile::open(const std::filesystem::path& url, std::stop_token stop) {
    return open(std::span<const std::filesystem::path>(&url, 1), std::move(stop));
}

// All paths are classified before anything is opened, and the first one that cannot be used ends
// the call. After that the kinds have a fixed rank: .zip, folder, .txt, anything else.
Expected<WhatsAppExportFile::Opened, WhatsAppSourceError>
WhatsAppExportFile::open(std::span<const std::filesystem::path> urls, std::stop_token stop) {
    if (urls.empty())
        return Unexpected(WhatsAppImportError::notReadable("nothing was chosen"));
    std::vector<std::filesystem::path> zips, folders, texts, others;
    for (const auto& url : urls) {
        switch (SafeFile::classify(url)) {
        case SafeFile::PathKind::missing:
            return Unexpected(WhatsAppImportError::notReadable("the file does not exist"));
        case SafeFile::PathKind::permissionDenied:
            return Unexpected(WhatsAppImportError::notReadable("no permission to read it"));
        case SafeFile::PathKind::other:
            return Unexpected(WhatsAppImportError::notReadable("not a regular file"));
        case SafeFile::PathKind::directory:
            folders.push_back(url);
            break;
        case SafeFile::PathKind::regularFile: {
            std::string extension = lowerExtension(url.string());
            (extension == "zip" ? zips : extension == "txt" ? texts : others).push_back(url);
            break;
        }
        }
    }
    // A .zip wins over whatever was chosen with it, and only the first one is opened; the same
    // holds for folders below.
    if (!zips.empty())
        return openZip(zips.front(), std::move(stop));
    if (!folders.empty())
        return openFolder(folders.front(), std::move(stop));
    if (!texts.empty()) {
        std::map<std::string, std::filesystem::path> attachments;
        // Other files become attachments only if there is exactly one text they can belong to.
        // They are keyed by file name, so of two with the same name the later one stays.
        if (texts.size() == 1)
            for (const auto& other : others)
                attachments[fileNameOf(other)] = other;
        return openTextFile(texts.front(), std::move(attachments), std::move(stop));
    }
    // A single file with an unknown extension is tried as text; its contents decide. Several such
    // files give no hint which one is the chat.
    if (others.size() == 1)
        return openTextFile(others.front(), {}, std::move(stop));
    return Unexpected(WhatsAppImportError::notReadable("choose a .txt or .zip from Export Chat"));
}

Expected<WhatsAppExportFile::Opened, WhatsAppSourceError>
WhatsAppExportFile::openZip(const std::filesystem::path& url, std::stop_token stop) {
    const auto firstSignature = WhatsAppFileSignature::of(url);
    const std::string fileName = fileNameOf(url);
    // The whole file is hashed on a thread of its own while the directory is read and the chat
    // text extracted. The results are then taken in the order of a reading one after the other:
    // the digest, the archive, the unchanged signature, the chat text.
    Expected<std::string, FileHashError> zipSHA256 = std::string();
    // The starting values count as successes, and a null `chosen` means "no chat text". They are
    // safely passed over when the archive fails to open, since that error is returned before they
    // are looked at.
    Expected<std::shared_ptr<const WhatsAppZipArchive>, WhatsAppImportError> opened = nullptr;
    Expected<const WhatsAppZipArchive::Entry*, WhatsAppSourceError> chosen = nullptr;
    Expected<std::string, WhatsAppSourceError> bytes = std::string();
    {
        // The thread writes only `zipSHA256`, and this thread does not touch it inside the block,
        // so no lock is needed. The jthread joins at the closing brace; the digest must not be
        // read before that.
        std::jthread hasher([&] { zipSHA256 = fileSha256Hex(url); });
        opened = WhatsAppZipArchive::open(url);
        if (opened)
            chosen = chooseChatEntry(**opened, withoutExtension(fileName), stop);
        if (opened && chosen && *chosen)
            bytes = (*opened)->entryData(**chosen, chatLimit, stop);
    }
    if (!zipSHA256)
        return Unexpected(zipSHA256.error());
    if (!opened)
        return Unexpected(opened.error());
    std::shared_ptr<const WhatsAppZipArchive> archive = *opened;
    // Comes before the errors of choosing and extracting, since those can be mere results of the
    // file changing while it was read.
    if (WhatsAppFileSignature::of(url) != firstSignature)
        return Unexpected(WhatsAppImportError::fileChanged());
    if (!chosen)
        return Unexpected(chosen.error());
    const WhatsAppZipArchive::Entry* chat = *chosen;
    if (!chat)
        return Unexpected(missingChatError(*archive));
    if (!bytes)
        return Unexpected(bytes.error());

    std::vector<std::string> attachmentNames;
    attachmentNames.reserve(archive->entries().size());
    // Compared by address, because `chat` points into this same list; an equal name would be a
    // weaker test.
    for (const auto& entry : archive->entries())
        if (&entry != chat)
            attachmentNames.push_back(entry.name);
    WhatsAppExportFile file;
    file.url = url;
    file.chatFileURL = url;
    file.signature = firstSignature;
    // The provider keeps the archive alive for later access to attachments. `archive` is empty
    // after the move, so the names have to be collected before.
    file.provider.value = std::move(archive);
    return finish(std::move(*bytes), std::move(file), fileName, true, std::move(*zipSHA256),
                  std::move(attachmentNames), stop);
}

Expected<WhatsAppExportFile::Opened, WhatsAppSourceError>
WhatsAppExportFile::openFolder(const std::filesystem::path& url, std::stop_token stop) {
    // Listing and reading both go through this descriptor, so they stay with the same folder even
    // if its path is renamed meanwhile.
    FileHandle folder(::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<FolderFile> files;
    if (folder.isOpen()) {
        // fdopendir takes over the descriptor it is given, and closedir closes it. The duplicate
        // leaves `folder` open for the reads that follow.
        int listingFD = dup(folder.fd());
        DIR* listing = listingFD >= 0 ? fdopendir(listingFD) : nullptr;
        // When fdopendir fails it has not taken the descriptor over, so it is closed by hand.
        if (!listing && listingFD >= 0)
            ::close(listingFD);
        while (listing) {
            const dirent* item = readdir(listing);
            if (!item)
                break;
            std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat status {};
            // Links are not followed and only regular files are kept. Subfolders drop out too, so
            // just the top level of the folder is searched.
            if (fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(status.st_mode))
                files.push_back({std::move(name), static_cast<std::int64_t>(status.st_size)});
        }
        if (listing)
            closedir(listing);
    }
    // The order readdir gives changes with the file system; the choice must not.
    std::sort(files.begin(), files.end(),
              [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });

    // These pointers lead into `files`, which must not be sorted or added to from here on.
    std::vector<const FolderFile*> candidates;
    for (const auto& file : files)
        if (lowerExtension(file.name) == "txt" && !file.name.starts_with('.'))
            candidates.push_back(&file);
    if (candidates.empty())
        return Unexpected(WhatsAppImportError::noChatInArchive());

    const FolderFile* chat = nullptr;
    // "_chat.txt" is taken at once, without reading the other texts.
    for (const auto* candidate : candidates)
        if (candidate->name == "_chat.txt") {
            chat = candidate;
            break;
        }
    if (!chat) {
        std::vector<const FolderFile*> plausible;
        for (const auto* candidate : candidates) {
            if (stop.stop_requested())
                return Unexpected(Cancelled{});
            auto text = readInFolder(folder.fd(), candidate->name);
            // A text that cannot be read is no longer a candidate, but it does not stop the
            // search.
            if (!text)
                continue;
            VELLUMARK_TRY_ASSIGN(bool isChat, isPlausibleChat(std::move(text->bytes), stop));
            if (isChat)
                plausible.push_back(candidate);
        }
        if (plausible.size() == 1) {
            chat = plausible.front();
        } else if (plausible.size() > 1) {
            const std::string folderName = fileNameOf(url);
            // Of several chats, the one named like the folder wins; otherwise the user gets the
            // list of names to choose from.
            for (const auto* candidate : plausible)
                if (equalIgnoringCase(withoutExtension(candidate->name), folderName)) {
                    chat = candidate;
                    break;
                }
            if (!chat) {
                std::vector<std::string> names;
                for (const auto* candidate : plausible)
                    names.push_back(candidate->name);
                std::sort(names.begin(), names.end());
                return Unexpected(WhatsAppImportError::severalChatFiles(std::move(names)));
            }
        } else {
            // Nothing looked like a chat. The best guess is still opened, first by name and then
            // by size, so that `finish` can say what is wrong with it.
            for (const auto* candidate : candidates)
                if (lowercased(candidate->name).starts_with("whatsapp")) {
                    chat = candidate;
                    break;
                }
            if (!chat)
                for (const auto* candidate : candidates)
                    if (!chat || candidate->size > chat->size)
                        chat = candidate;
        }
    }
    // Read again even if it was examined above, since that text was moved into the parser. The
    // signature also comes from this reading.
    VELLUMARK_TRY_ASSIGN(TextFile text, readInFolder(folder.fd(), chat->name));

    std::vector<std::string> attachmentNames;
    // Hidden files are not offered as attachments; other texts in the folder are.
    for (const auto& file : files)
        if (&file != chat && !file.name.starts_with('.'))
            attachmentNames.push_back(file.name);
    WhatsAppExportFile opened;
    opened.url = url;
    // `url` stays the folder that was chosen, while this is the text inside it.
    opened.chatFileURL = url / chat->name;
    opened.signature = text.signature;
    opened.provider.value = Provider::Folder{url};
    return finish(std::move(text.bytes), std::move(opened), chat->name, false, std::nullopt,
                  std::move(attachmentNames), stop);
}

Expected<WhatsAppExportFile::Opened, WhatsAppSourceError>
WhatsAppExportFile::openTextFile(const std::filesystem::path& url,
                                 std::map<std::string, std::filesystem::path> attachments,
                                 std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(TextFile text, readTextFile(url));
    std::vector<std::string> attachmentNames;
    // Has to run before the map is moved into the provider below. A map is ordered, so the names
    // come out sorted.
    for (const auto& [name, path] : attachments)
        attachmentNames.push_back(name);
    WhatsAppExportFile file;
    file.url = url;
    file.chatFileURL = url;
    file.signature = text.signature;
    if (!attachments.empty())
        file.provider.value = Provider::Files{std::move(attachments)};
    return finish(std::move(text.bytes), std::move(file), fileNameOf(url), false, std::nullopt,
                  std::move(attachmentNames), stop);
}

} // namespace vellumark::WhatsApp
