// Sentences of the library's errors, looked up by their English text in the "Core" table.
#include "core/library/library_error.h"

#include "core/base/string_table.h"

namespace vellumark {
namespace {

constexpr std::string_view coreTable = "Core";

// The English sentence doubles as the lookup key, so rewording one here also changes the key the
// "Core" table is asked for. The switch has no default, which lets a compiler warn when a new kind
// is left out.
std::string_view sentenceKey(LibraryError::Kind kind) {
    using Kind = LibraryError::Kind;
    switch (kind) {
    case Kind::backupUnreadable:
        return "This iPhone backup could not be read. It may be incomplete or damaged. Try making "
               "a new backup in Finder.";
    case Kind::messagesUnreadable:
        return "The messages on this Mac could not be read. Try again in a moment.";
    case Kind::exportFailed:
        // %@ marks the place for the reason, which description() hands over as the one argument.
        return "The export could not be finished. %@";
    case Kind::whatsAppImport:
        // No key is needed, since description() returns this kind's detail before it would ask for
        // one.
        return {};
    case Kind::noAccess:
        // There is no Full Disk Access here: a refused folder is made readable by its owner.
        return "Vellumark is not allowed to read your messages and backups. Make the folders "
               "~/Library/Messages and ~/Library/Application Support/MobileSync/Backup readable "
               "for your user (for example with chmod u+rx), then try again.";
    case Kind::wrongPassword:
        return "That password did not unlock the backup. Enter the password you chose for "
               "encrypted backups of this iPhone.";
    case Kind::passwordRequired:
        return "This backup is protected with a password. Enter the password to unlock it.";
    case Kind::sourceNotFound:
        return "This source is no longer available. Refresh the list and try again.";
    case Kind::conversationNotFound:
        return "This conversation is no longer available. Refresh the list and try again.";
    case Kind::nothingToExport:
        return "There are no messages to export. Check the date range or the messages you "
               "picked.";
    case Kind::cancelled:
        return "The operation was cancelled.";
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

} // namespace

// Only exportFailed and whatsAppImport show their detail. The two unreadable kinds go through the
// default branch, which drops it, so a caller that wants the detail must read it from the error
// itself. The title is not used here for any kind.
std::string description(const LibraryError& error) {
    switch (error.kind) {
    case LibraryError::Kind::whatsAppImport:
        return error.detail;
    case LibraryError::Kind::exportFailed:
        return StringTables::text(coreTable, sentenceKey(error.kind), {error.detail});
    default:
        return StringTables::lookUp(coreTable, sentenceKey(error.kind));
    }
}

namespace LibraryText {

const std::string& backupUnreadable() {
    // The static gives the returned reference a lifetime up to program exit, and its first
    // initialization is thread-safe. A later change of language would not alter the text already
    // held.
    static const std::string text =
        StringTables::lookUp(coreTable, "This backup could not be read");
    return text;
}

const std::string& macMessagesUnreadable() {
    static const std::string text =
        StringTables::lookUp(coreTable, "The messages on this Mac could not be read");
    return text;
}

// The separator goes before each name but the first: handle "x" with names "A" and "B" gives "x
// belongs to more than one contact in this address book (A / B), so no name is shown for it". An
// empty list would leave "()". The text is built in English without a table lookup.
std::string ambiguousContactNote(std::string_view handle, const std::vector<std::string>& names) {
    std::string note(handle);
    note += " belongs to more than one contact in this address book (";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            note += " / ";
        note += names[i];
    }
    note += "), so no name is shown for it";
    return note;
}

} // namespace LibraryText
} // namespace vellumark
