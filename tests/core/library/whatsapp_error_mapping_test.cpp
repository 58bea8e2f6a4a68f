// A WhatsApp export's failures as the window sees them: the export's own title and sentence, a
// file or hashing failure without a title, and a cancellation that stays one.
#include <gtest/gtest.h>

#include "core/library/library_error.h"
#include "core/library/whatsapp_library.h"

namespace vellumark {
namespace {

using WhatsApp::WhatsAppImportError;
using WhatsApp::WhatsAppSourceError;

TEST(WhatsAppErrorMapping, ExportErrorsKeepTheirTitleOthersHaveNone) {
    FileHashError unreadable{FileHashError::Kind::readFailed, "chat.zip", 5};
    struct Case {
        WhatsAppSourceError error;
        LibraryError expected;
    };
    const Case cases[] = {
        {WhatsAppImportError::tooLarge(400'000'000),
         LibraryError::whatsAppImport(description(WhatsAppImportError::tooLarge(400'000'000)),
                                      title(WhatsAppImportError::tooLarge(400'000'000)))},
        {WhatsAppImportError::noChatInArchive(),
         LibraryError::whatsAppImport(description(WhatsAppImportError::noChatInArchive()),
                                      title(WhatsAppImportError::noChatInArchive()))},
        {unreadable, LibraryError::whatsAppImport(
                         WhatsApp::description(WhatsAppSourceError(unreadable)), std::nullopt)},
        {SafeFileError::accessDenied("IMG-1.jpg"),
         LibraryError::whatsAppImport(
             WhatsApp::description(WhatsAppSourceError(SafeFileError::accessDenied("IMG-1.jpg"))),
             std::nullopt)},
        {WhatsAppImportError::cancelled(), LibraryError::of(LibraryError::Kind::cancelled)},
        {Cancelled{}, LibraryError::of(LibraryError::Kind::cancelled)},
    };
    for (const Case& c : cases) {
        LibraryError mapped = WhatsAppLibrary::sourceError(c.error);
        EXPECT_EQ(mapped, c.expected) << description(c.expected);
        if (!mapped.isCancellation()) {
            EXPECT_FALSE(description(mapped).empty());
        }
    }
    // The titles are the export's own headings, not an empty placeholder.
    EXPECT_EQ(WhatsAppLibrary::sourceError(WhatsAppImportError::noMessages()).title,
              "No chat found in this file");
}

} // namespace
} // namespace vellumark
