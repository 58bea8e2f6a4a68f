// Names are built scalar by scalar and cut by whole characters, measured in UTF-8 bytes and UTF-16
// units. Copies are read once: the digest is taken while the bytes go to the new file.
#include "core/export/bundle_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include "core/base/grapheme_ranges.h"
#include "core/base/hex.h"
#include "core/base/nfc.h"
#include "core/base/sha256.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/export_records/export_text.h"
#include "core/export_records/render_texts.h"
#include "core/storage/safe_file.h"

namespace vellumark::BundleExporter {

using ExportText::characterCount;
using ExportText::isSpaceOrTab;
using ExportText::joined;
using ExportText::lowerCased;
using ExportText::upperCased;

namespace {

// 1 << 20 is 1,048,576 bytes, the most copyFile reads at once, so the memory a copy needs does not
// grow with the file.
constexpr std::size_t chunkSize = 1 << 20;

// Ill-formed UTF-8 goes through repair first, because the normalizing and scalar-by-scalar steps
// that follow work on decoded text.
std::string validText(std::string_view text) {
    return Utf8::isValid(text) ? std::string(text) : Utf8::repaired(text);
}

// Takes what follows the last dot, without the dot: "a.tar.gz" gives "gz". Both "notes" and
// "notes." give an empty string, so callers can't tell a missing dot from a trailing one.
std::string pathExtension(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

// The zone decides the calendar day: one instant near midnight can give two different dates in two
// zones.
std::string dateText(Date date, std::string_view pattern, std::string_view zone) {
    auto timeZone = exportTimeZone(zone);
    return makeExportDateFormatter(pattern, *timeZone).stringFromDate(date);
}

std::string scrubbed(const RedactionTerms& terms, std::string_view text) {
    return terms.isEmpty() ? std::string(text) : ExportScrubber::scrub(terms, text);
}

// Resolves the opened descriptor, not the path it was opened by, so the answer holds for the very
// file about to be read even if the path is changed meanwhile. Symbolic links among the parent
// folders, which O_NOFOLLOW does not stop, are already followed in that result. An unreadable link
// or an empty list of roots gives false.
bool insideRoots(int fd, const std::vector<std::filesystem::path>& roots) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code error;
    std::filesystem::path real = std::filesystem::read_symlink(link, error);
    if (error)
        return false;
    std::string realText = real.lexically_normal().string();
    for (const auto& root : roots) {
        // Roots are resolved as well, since the kernel's path holds no symbolic links and a root
        // spelled through one would never match it. A root that fails to resolve is passed over
        // and the others still count.
        std::filesystem::path canonicalRoot = std::filesystem::weakly_canonical(root, error);
        if (error)
            continue;
        // The closing slash keeps the match to whole components: without it the root "/data/a"
        // would also accept "/data/ab/file".
        std::string prefix = canonicalRoot.lexically_normal().string();
        if (!prefix.ends_with('/'))
            prefix += '/';
        if (realText.starts_with(prefix))
            return true;
    }
    return false;
}

// `name` inside `folder`, made when it is not there yet, opened through the folder's descriptor.
Expected<FileHandle, ExportError> openSubfolder(const FolderRef& folder, std::string_view name) {
    std::string subfolder(name);
    // EEXIST is accepted whatever stands there; the open below settles it, as O_DIRECTORY refuses
    // a plain file and O_NOFOLLOW a symbolic link.
    if (::mkdirat(folder.fd, subfolder.c_str(), 0755) != 0 && errno != EEXIST)
        return Unexpected(ExportError::fileSystem(errno, folder.shown(name).string()));
    FileHandle fd(
        ::openat(folder.fd, subfolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen())
        return Unexpected(ExportError::fileSystem(errno, folder.shown(name).string()));
    return fd;
}

} // namespace

// Matches the device names Windows reserves, in any letter case and with spaces or tabs around
// them. It compares the whole text, so "NUL.txt" does not match; sanitizedFileName passes in just
// the part before the first dot.
bool isReservedName(std::string_view name) {
    static const std::set<std::string> reserved = [] {
        std::set<std::string> names{"CON", "PRN", "AUX", "NUL"};
        // Windows counts the superscript digits one, two and three as port numbers too, so they
        // stand beside 0 to 9.
        for (std::string_view suffix :
             {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\u00B9", "\u00B2", "\u00B3"}) {
            names.insert("COM" + std::string(suffix));
            names.insert("LPT" + std::string(suffix));
        }
        return names;
    }();
    return reserved.contains(upperCased(Unicode::trimScalars(name, isSpaceOrTab)));
}

// Strips dots and spaces in any mixture from both ends, so ". .a. ." becomes "a". Windows drops
// them at the end of a name, and a leading dot hides a file on Unix. Working by bytes can't split
// a character, because no byte of a multi-byte UTF-8 sequence equals an ASCII one.
std::string trimDotsAndSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == '.' || text.front() == ' '))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.remove_suffix(1);
    return std::string(text);
}

// Returns the name untouched when it meets both limits, otherwise shortens the stem and puts the
// extension back. With both limits at 12, "holiday photo.jpg" reserves 4 for ".jpg", keeps
// "holiday " in the remaining 8, trims the space and gives "holiday.jpg". The result is empty when
// nothing usable of the stem fits, and callers must then supply a name.
std::string truncatedFileName(std::string_view name, std::int64_t utf8Limit,
                              std::int64_t utf16Limit, bool keepExtension) {
    if (static_cast<std::int64_t>(name.size()) <= utf8Limit && Utf16::length(name) <= utf16Limit)
        return std::string(name);
    std::string extension = pathExtension(name);
    std::string_view stem = name;
    std::string suffix;
    // Text after a dot counts as an extension only when it is short and made of letters and
    // digits. In "v1. final" the part after the dot holds a space, so the whole name is treated as
    // stem and may be cut anywhere.
    if (keepExtension && !extension.empty() && characterCount(extension) <= 10) {
        bool plain = true;
        Utf8::forEachScalar(extension, [&](char32_t c, std::size_t, std::size_t) {
            plain = plain && ((c >= '0' && c <= '9') ||
                              u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC));
        });
        if (plain) {
            stem = name.substr(0, name.size() - extension.size() - 1);
            suffix = "." + extension;
        }
    }
    // A suffix larger than a limit makes its budget negative; no cluster then fits and the result
    // is empty.
    std::int64_t utf8Budget = utf8Limit - static_cast<std::int64_t>(suffix.size());
    std::int64_t utf16Budget = utf16Limit - Utf16::length(suffix);
    auto boundaries = GraphemeRanges::clusterBoundaries(stem);
    std::int64_t keptUnits = 0;
    // Boundaries are UTF-16 offsets, so each is converted to bytes to test the other limit.
    // Stopping only at cluster ends keeps an accented letter or a joined emoji whole.
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        std::size_t bytes = Utf16::byteOffset(stem, boundaries[i]);
        if (static_cast<std::int64_t>(bytes) > utf8Budget || boundaries[i] > utf16Budget)
            break;
        keptUnits = boundaries[i];
    }
    // The cut can land just after a space or dot, which would otherwise stand before the
    // extension.
    std::string kept = trimDotsAndSpaces(Utf16::substring(stem, Utf16Range{0, keptUnits}));
    // Without a stem the suffix is dropped too, as a bare ".jpg" would be a hidden file with no
    // name.
    return kept.empty() ? std::string() : kept + suffix;
}

// Normalizes, replaces unwanted characters, collapses white space, trims, cuts, and finally steers
// clear of reserved names. For example, `Q1: "plan"?  v2` becomes `Q1- 'plan' v2`. The order
// matters: the limits must measure the cleaned text, and the reserved check must see the name as
// cut.
std::string sanitizedFileName(std::string_view name, std::string_view fallback,
                              std::int64_t utf8Limit, std::int64_t utf16Limit) {
    std::string composed = Nfc::normalized(validText(name));
    std::string mapped;
    mapped.reserve(composed.size());
    Utf8::forEachScalar(composed, [&](char32_t c, std::size_t offset, std::size_t length) {
        // Control characters and line or paragraph separators turn into spaces instead of
        // vanishing, so the words on either side stay apart.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
            mapped += ' ';
            return;
        }
        // Invisible format characters, among them those that change text direction, become spaces.
        // The exceptions are the two joiners U+200C and U+200D, which some scripts and emoji
        // sequences need, and the tag characters that spell certain flags.
        if (Unicode::isFormatCharacter(c) && c != 0x200C && c != 0x200D &&
            !(c >= 0xE0020 && c <= 0xE007F)) {
            mapped += ' ';
            return;
        }
        switch (c) {
        case '/':
        case ':':
        case '<':
        case '>':
        case '\\':
        case '|':
            mapped += '-';
            return;
        case '*':
        case '?':
            return;
        case '"':
            mapped += '\'';
            return;
        default:
            mapped.append(composed, offset, length);
        }
    });
    std::string joined;
    std::string piece;
    // Ends the current word, adding one space only between words; runs of white space, and any at
    // the ends, therefore leave nothing extra behind.
    auto flush = [&] {
        if (piece.empty())
            return;
        if (!joined.empty())
            joined += ' ';
        joined += piece;
        piece.clear();
    };
    Utf8::forEachScalar(mapped, [&](char32_t c, std::size_t offset, std::size_t length) {
        if (Unicode::isWhiteSpace(c))
            flush();
        else
            piece.append(mapped, offset, length);
    });
    // The last word has no white space after it, so it must be flushed here or it would be lost.
    flush();
    std::string text = trimDotsAndSpaces(joined);
    // Limits below 8 are raised to 8.
    text = truncatedFileName(text, std::max<std::int64_t>(utf8Limit, 8),
                             std::max<std::int64_t>(utf16Limit, 8), true);
    text = trimDotsAndSpaces(text);
    // The fallback is returned as given, without cleaning or cutting, so callers must pass one
    // that already suits. An empty fallback lets folderName recognize a label with nothing left in
    // it.
    if (text.empty())
        return std::string(fallback);
    // Windows reserves these names whatever extension follows, so the part before the first dot is
    // tested: "aux.tar.gz" becomes "aux_.tar.gz". A name without a dot is tested whole.
    auto dot = text.find('.');
    std::string_view firstPart = std::string_view(text).substr(0, dot);
    if (isReservedName(firstPart))
        text.insert(firstPart.size(), "_");
    return text;
}

// Gives the first free name and records it in `namesInUse`. Three calls with "a.jpg" return
// "a.jpg", "a (2).jpg" and "a (3).jpg". Names are compared in lower case, so "A.JPG" also clashes
// with "a.jpg" and the folder can be copied to a file system that ignores case.
std::string uniqueFileName(std::string_view candidate, std::set<std::string>& namesInUse,
                           std::map<std::string, std::int64_t>& nextNumbers) {
    std::string extension = pathExtension(candidate);
    std::string stem(extension.empty()
                         ? candidate
                         : candidate.substr(0, candidate.size() - extension.size() - 1));
    std::string key = lowerCased(candidate);
    std::int64_t n = nextNumbers.contains(key) ? nextNumbers[key] : 2;
    std::string name(candidate);
    while (namesInUse.contains(lowerCased(name))) {
        name = stem + " (" + std::to_string(n) + ")" + (extension.empty() ? "" : "." + extension);
        ++n;
    }
    // n reaches 3 only once a numbered name was tried. Remembering where to go on spares the next
    // duplicate from testing all the earlier numbers again.
    if (n >= 3)
        nextNumbers[key] = n;
    namesInUse.insert(lowerCased(name));
    return name;
}

// Builds "label - title - dates", where the title alone gives way when the whole is too long. The
// label is left out when absent or empty after cleaning.
std::string folderName(const std::optional<std::string>& label, std::string_view title,
                       const std::vector<Message>& messages, std::string_view zoneIdentifier,
                       Date exportDate, const RedactionTerms& terms) {
    std::string dates;
    if (messages.empty()) {
        dates = dateText(exportDate, "yyyy-MM-dd", zoneIdentifier);
    } else {
        // Messages need not be in date order, so both ends are searched for. When both fall on the
        // same day in the given zone, that day is written once.
        auto [first, last] =
            std::minmax_element(messages.begin(), messages.end(),
                                [](const Message& a, const Message& b) { return a.date < b.date; });
        std::string from = dateText(first->date, "yyyy-MM-dd", zoneIdentifier);
        std::string to = dateText(last->date, "yyyy-MM-dd", zoneIdentifier);
        dates = from == to ? from : from + " to " + to;
    }
    // Terms are scrubbed before the name is cleaned and cut; a cut made first could leave part of
    // a term that no longer matches.
    std::string labelPart =
        label ? sanitizedFileName(scrubbed(terms, *label), "", 60, 28) : std::string();
    std::string titlePart = sanitizedFileName(scrubbed(terms, title), "Messages", 150, 120);
    // Everything but the title, measured to find the title's room. Without a label and with one
    // date, " - 2024-03-05" takes 13 units and leaves 72 - 13 = 59 for the title.
    std::string rest = (labelPart.empty() ? "" : labelPart + " - ") + " - " + dates;
    std::int64_t utf16Room = std::max<std::int64_t>(72 - Utf16::length(rest), 12);
    std::int64_t utf8Room =
        std::max<std::int64_t>(140 - static_cast<std::int64_t>(rest.size()), 16);
    if (Utf16::length(titlePart) > utf16Room ||
        static_cast<std::int64_t>(titlePart.size()) > utf8Room) {
        // The ellipsis takes 3 bytes in UTF-8 and 1 unit in UTF-16, hence the two deductions. A
        // title has no extension to preserve, so a dot in it gets no special treatment.
        std::string cut = truncatedFileName(titlePart, utf8Room - 3, utf16Room - 1, false);
        titlePart = (cut.empty() ? "Messages" : cut) + "\u2026";
    }
    std::string name = (labelPart.empty() ? "" : labelPart + " - ") + titlePart + " - " + dates;
    return sanitizedFileName(name, "Messages - " + dates, 140, 72);
}

Expected<std::optional<CopiedFile>, ExportError>
copyFile(const std::filesystem::path& source, const FolderRef& folder, std::string_view name,
         const ExportCancellationRef& cancellation,
         const std::optional<std::vector<std::filesystem::path>>& roots, std::uint64_t* pace) {
    // O_NONBLOCK so that a named pipe or a device never hangs the export before fstat refuses it.
    FileHandle in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.isOpen())
        return std::optional<CopiedFile>();
    struct stat status {};
    if (::fstat(in.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::optional<CopiedFile>();
    if (roots && !insideRoots(in.fd(), *roots))
        return std::optional<CopiedFile>();
    // O_NONBLOCK stays set: it changes nothing for reads of a regular file.

    std::string outName(name);
    // O_EXCL makes an existing file of that name an error, never something to overwrite. From here
    // on trouble is an error that ends the export, while an unusable source above merely yields
    // nullopt.
    FileHandle out(::openat(folder.fd, outName.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.isOpen())
        return Unexpected(ExportError::fileNotWritten(folder.shown(name).string(), errno));

    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(chunkSize);
    Sha256Hasher hasher;
    // The first copy has no pace to start from and uses the pacer's default; later ones go on from
    // what was learnt.
    SafeFile::WritebackPacer pacer =
        pace && *pace > 0 ? SafeFile::WritebackPacer(*pace) : SafeFile::WritebackPacer();
    auto stopped = [&cancellation] {
        return cancelRequested(cancellation);
    };
    std::int64_t total = 0;
    for (;;) {
        ssize_t got = ::read(in.fd(), buffer.get(), chunkSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Unexpected(ExportError::fileSystem(errno, source.string()));
        }
        if (got == 0)
            break;
        std::span<const unsigned char> piece(buffer.get(), static_cast<std::size_t>(got));
        hasher.update(piece);
        // A stop is heard between the pieces the chunk is written in.
        if (int error = pacer.write(out.fd(), piece, stopped))
            return Unexpected(ExportError::ofWriter(error, folder.shown(name).string()));
        // Counted from the bytes read, not taken from fstat, so size and digest describe the same
        // content even if the source changes length during the copy.
        total += got;
    }
    if (pace)
        *pace = pacer.pace();
    // A failed close can mean lost bytes: the digest must never describe a copy shorter than it.
    if (::close(out.release()) != 0)
        return Unexpected(ExportError::fileSystem(errno, folder.shown(name).string()));
    return std::optional<CopiedFile>(CopiedFile{Hex::encode(hasher.finish()), total});
}

// Returns a record for every attachment not hidden by a redaction, in message order. One whose
// file can't be copied keeps its record with neither path nor digest, so it is still listed.
Expected<std::vector<ExportedAttachment>, ExportError>
copyAttachments(const BundleRequest& request, const FolderRef& folder,
                std::optional<std::string_view> folderName, const BetweenFiles& betweenFiles) {
    const auto& messages = request.selection.messages;
    const RedactionTerms& terms = request.info.terms;
    auto redactions = ExportRedaction::resolveForMessages(
        ExportRedaction::mergedByMessage(request.redactions), messages);
    auto names = AttachmentNaming::exportNames(messages, redactions, terms);
    auto zone = exportTimeZone(request.options.timeZone);
    auto stamp = makeExportDateFormatter("yyyy-MM-dd HHmmss", *zone);
    // Made with the first copy, so that an export without copies has no empty folder.
    FileHandle attachmentsFd;
    // What each copy learnt of the disk's pace, for the next to start at.
    std::uint64_t pace = 0;

    std::int64_t folderUnits =
        Utf16::length(Nfc::normalized(folderName ? *folderName : folder.path.filename().string()));
    // UTF-16 units left for one attachment's name: the sum takes off the folder name, two slashes,
    // the 11 letters of "Attachments", 18 for the date stamp and its space, and 6 more. A 40-unit
    // folder name leaves 156 - 77 = 79. The clamp keeps the result between 24 and 102.
    std::int64_t budget =
        std::clamp<std::int64_t>(156 - (folderUnits + 1 + 11 + 1 + 18 + 6), 24, 102);
    std::int64_t total = 0;
    for (const Message& message : messages)
        total += static_cast<std::int64_t>(message.attachments.size());
    total = std::max<std::int64_t>(total, 1);

    std::int64_t k = 0;
    std::set<std::string> inUse;
    std::map<std::string, std::int64_t> nextNumbers;
    std::vector<ExportedAttachment> result;
    for (const Message& message : messages) {
        const Redaction* redaction = ExportRedaction::find(redactions, message.id);
        bool hidden = redaction != nullptr && redaction->redactAttachments;
        for (const Attachment& attachment : message.attachments) {
            // Hidden attachments are counted too, because `total` includes them; otherwise the
            // progress would fall short.
            ++k;
            if (hidden)
                continue;
            VELLUMARK_TRY(checkCancellation(request.cancellation));
            // This stage covers 0.02 to 0.15 of the progress: attachment 10 of 40 reports 0.02 +
            // 0.13 * 0.25 = 0.0525.
            if (k % 10 == 0 && request.progress)
                request.progress(0.02 + 0.13 * static_cast<double>(k) / static_cast<double>(total),
                                 "Copying attachments");
            std::string exportName;
            if (auto found = names.find(attachment.id); found != names.end())
                exportName = found->second;
            else
                exportName = scrubbed(terms, attachment.filename);

            // Starts with the size the message states; a successful copy replaces it with the size
            // actually written.
            ExportedAttachment record{message.id,          attachment.id,        message.date,
                                      message.sender,      attachment.filename,  exportName,
                                      attachment.mimeType, attachment.byteCount, std::nullopt,
                                      std::nullopt};
            std::optional<std::filesystem::path> file =
                request.materialize ? request.materialize(attachment) : attachment.localURL;
            struct stat status {};
            // lstat doesn't follow a symbolic link, so a link counts as no file. Testing here
            // avoids making the folder or asking `betweenFiles` for nothing; copyFile tests again
            // on the opened file, which may have changed since.
            if (!file || ::lstat(file->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
                result.push_back(std::move(record));
                continue;
            }
            if (betweenFiles)
                VELLUMARK_TRY(betweenFiles());
            if (!attachmentsFd.isOpen()) {
                VELLUMARK_TRY_ASSIGN(attachmentsFd, openSubfolder(folder, attachmentsFolder));
            }
            // Folders in the name are dropped before cleaning, which would turn the slash into a
            // hyphen: "photos/cat.jpg" gives "cat.jpg", not "photos-cat.jpg".
            auto slash = exportName.rfind('/');
            std::string lastComponent =
                slash == std::string::npos ? exportName : exportName.substr(slash + 1);
            // The stamp in front makes the copies sort by message time, and only names from the
            // same second can clash.
            std::string fileName = stamp.stringFromDate(message.date) + " " +
                                   sanitizedFileName(lastComponent, "attachment", 132, budget);
            fileName = uniqueFileName(fileName, inUse, nextNumbers);
            std::string storedName = Nfc::normalized(fileName);
            auto roots =
                request.attachmentRoots ? request.attachmentRoots(attachment) : std::nullopt;
            VELLUMARK_TRY_ASSIGN(
                auto copied,
                copyFile(*file, FolderRef{attachmentsFd.fd(), folder.shown(attachmentsFolder)},
                         storedName, request.cancellation, roots, &pace));
            if (copied) {
                record.relativePath = std::string(attachmentsFolder) + "/" + storedName;
                record.sha256 = copied->sha256;
                record.byteCount = copied->byteCount;
            } else {
                // No file was made, so the name is free again. The counter in `nextNumbers` is not
                // turned back: if "a (2).jpg" fails, the next duplicate becomes "a (3).jpg".
                inUse.erase(lowerCased(fileName));
            }
            result.push_back(std::move(record));
        }
    }
    return result;
}

Expected<std::string, ExportError> normalizeStoredName(const FolderRef& folder,
                                                       const std::string& name) {
    std::string composed = Nfc::normalized(validText(name));
    if (Utf8::isAscii(composed) && composed == name)
        return name;
    // The detour through a temporary name is needed where a file system treats both compositions
    // as one name: a direct rename that refuses to replace would find the file itself in the way.
    // The same holds for a non-ASCII name that is already composed.
    std::string temporary = ".vellumark-rename-" + Uuid::randomString();
    int fd = folder.fd;
    if (::renameat2(fd, name.c_str(), fd, temporary.c_str(), RENAME_NOREPLACE) != 0)
        return Unexpected(ExportError::fileNotWritten(folder.shown(name).string(), errno));
    // Never over another file: two names that differ only in composition must both survive.
    if (::renameat2(fd, temporary.c_str(), fd, composed.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved at once, because the attempt to restore the old name can overwrite errno and the
        // caller must learn of the first failure.
        int error = errno;
        if (::renameat2(fd, temporary.c_str(), fd, name.c_str(), RENAME_NOREPLACE) != 0) {
            // The file keeps its temporary name inside the export folder, which the failing
            // export removes as a whole.
        }
        return Unexpected(ExportError::fileNotWritten(folder.shown(name).string(), error));
    }
    return composed;
}

// Orders by code point of the NFC path, independent of locale. U+FF5E thus comes before U+1F600,
// whereas UTF-16 order would reverse them because the emoji starts with the smaller unit D83D.
// Equal paths keep their order.
void sortFileHashes(std::vector<FileHash>& hashes) {
    std::stable_sort(hashes.begin(), hashes.end(), [](const FileHash& a, const FileHash& b) {
        std::u32string left, right;
        Utf8::forEachScalar(Nfc::normalized(a.relativePath),
                            [&](char32_t c, std::size_t, std::size_t) { left += c; });
        Utf8::forEachScalar(Nfc::normalized(b.relativePath),
                            [&](char32_t c, std::size_t, std::size_t) { right += c; });
        return left < right;
    });
}

// Digest, two spaces and path on each line is the form `sha256sum -c` reads. Paths are written in
// NFC to agree with the names normalizeStoredName leaves on disk. An empty list gives empty text.
std::string checksumText(const std::vector<FileHash>& hashes) {
    std::string text;
    for (const FileHash& hash : hashes) {
        text += hash.sha256;
        text += "  ";
        text += Nfc::normalized(validText(hash.relativePath));
        text += '\n';
    }
    return text;
}

// Readers find either the previous file or the complete new one under `name`. Unlike
// normalizeStoredName, the final rename does replace an existing file.
Expected<void, ExportError> writeAtomically(const FolderRef& folder, std::string_view name,
                                            std::string_view bytes,
                                            const ExportCancellationRef& cancellation) {
    // The final name in the temporary one says, to anyone who finds it, what it was becoming.
    std::string temporary = "." + std::string(name) + "-" + Uuid::randomString() + ".part";
    std::string target(name);
    FileHandle file(::openat(folder.fd, temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.isOpen())
        return Unexpected(ExportError::fileNotWritten(folder.shown(name).string(), errno));
    // Takes the error as a value, so closing and unlinking can't alter what is reported. Every
    // failure after the temporary file exists must go through here, or that file would stay
    // behind.
    auto fail = [&](int error) -> Expected<void, ExportError> {
        file.close();
        ::unlinkat(folder.fd, temporary.c_str(), 0);
        return Unexpected(ExportError::ofWriter(error, folder.shown(name).string()));
    };
    auto stopped = [&cancellation] {
        return cancelRequested(cancellation);
    };
    SafeFile::WritebackPacer pacer;
    if (int error = pacer.write(
            file.fd(),
            std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), stopped))
        return fail(error);
    // The bytes must reach storage before the rename; otherwise a crash could leave the final name
    // on a file with missing content.
    if (int error = SafeFile::flushToStorage(file.fd(), stopped))
        return fail(error);
    if (::close(file.release()) != 0)
        return fail(errno);
    if (::renameat(folder.fd, temporary.c_str(), folder.fd, target.c_str()) != 0)
        return fail(errno);
    return {};
}

} // namespace vellumark::BundleExporter
