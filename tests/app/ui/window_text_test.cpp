// Texts shown as they are: a message's line breaks survive on screen, black-outs included, and a
// sender's name and handle are isolated so right-to-left names keep their handle in place.
#include <QPalette>
#include <QPushButton>
#include <QTemporaryDir>
#include <fstream>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "core/whatsapp/import_texts.h"

#include "app/model/exhibit_memory.h"
#include "app/model/text_helpers.h"
#include "app/ui/acknowledgements_window.h"
#include "app/ui/conversation_list_presenter.h"
#include "app/ui/export_sheet_state.h"
#include "app/ui/main_window.h"
#include "app/ui/message_list.h"
#include "app/ui/thumbnail_loader.h"
#include "app/ui/timeline_presenter.h"
#include "app/ui/ui_support.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Checks text at two levels: the heights that layout code returns for rows and labels, and the
// exact strings that presenters, sheets and menus produce. Layout is measured in multiples of the
// font's line spacing, so the results do not depend on the installed font. Expected strings spell
// out their invisible direction marks, so a lost or misplaced isolate fails the comparison. Tests
// that need a model open a conversation through UiFixture first, while those that only need
// widgets or fonts call testApplication().
TEST(TimelineText, LineBreaksStartNewLinesOnScreen) {
    const std::string words = "I will call you later about the second page";
    struct Case {
        const char* name;
        std::string broken;
    } cases[] = {
        {"line feed", "I will call you later\nabout the second page"},
        {"CR LF", "I will call you later\r\nabout the second page"},
        {"line separator", "I will call you later\u2028about the second page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UiFixture f;
        f.library->inner().setConversations({makeConversation("c", {"s"})});
        // Row 0 holds the sentence on one line and row 1 the same words with a break in place of a
        // space, so the break is the only difference in their text.
        f.open("c", {makeMessage(0, words), makeMessage(1, c.broken)});
        MessageListModel rows(*f.model);
        rows.rebuild();
        ThumbnailLoader thumbnails(f.model->library(), QSize(140, 105));
        MessageDelegate delegate(rows, thumbnails);
        const QFont font;
        // Wide enough for the sentence to fit on one line, so a second line can come only from the
        // break and not from wrapping.
        const QRect wide(0, 0, 1200, 0);
        const int line = QFontMetrics(font).lineSpacing();
        // Only the returned height matters here. Subtracting row 0 removes the spacing both rows
        // share and leaves exactly one line. For CR LF this also shows that the pair counts as one
        // break, not two.
        EXPECT_EQ(delegate.layoutRow(nullptr, wide, 1, QPalette(), font) -
                      delegate.layoutRow(nullptr, wide, 0, QPalette(), font),
                  line);

        // Blacked out whole, the text keeps its two lines.
        f.model->redactText(f.model->messages());
        // The rows have to be rebuilt after the redaction, so that the delegate measures the
        // blacked-out content and not the earlier one.
        rows.rebuild();
        EXPECT_EQ(delegate.layoutRow(nullptr, wide, 1, QPalette(), font) -
                      delegate.layoutRow(nullptr, wide, 0, QPalette(), font),
                  line);
    }
}

TEST(TimelineText, RowContentKeepsAReadableWidthOnAWideWindow) {
    UiFixture f;
    f.library->inner().setConversations({makeConversation("c", {"s"})});
    std::string text;
    // Gives 60 words and 410 characters, long enough to need several lines at the widths below. A
    // short text would have the same height everywhere and prove nothing.
    for (int i = 0; i < 60; ++i)
        text += "word" + std::to_string(i) + " ";
    f.open("c", {makeMessage(0, text)});
    MessageListModel rows(*f.model);
    rows.rebuild();
    ThumbnailLoader thumbnails(f.model->library(), QSize(140, 105));
    MessageDelegate delegate(rows, thumbnails);
    const QFont font;
    const int at1000 = delegate.layoutRow(nullptr, QRect(0, 0, 1000, 0), 0, QPalette(), font);
    const int at2500 = delegate.layoutRow(nullptr, QRect(0, 0, 2500, 0), 0, QPalette(), font);
    const int at500 = delegate.layoutRow(nullptr, QRect(0, 0, 500, 0), 0, QPalette(), font);
    // Equal heights mean that the extra 1500 pixels are not used for text: the line width is
    // already capped at 1000. The check after it shows that below the cap a narrower window still
    // makes the row taller.
    EXPECT_EQ(at2500, at1000);
    EXPECT_GT(at500, at1000);
}

TEST(TimelineText, SenderNameAndHandleAreIsolated) {
    // First strong isolate and pop directional isolate. The text between them takes its direction
    // from its own first strong letter and does not affect the order of what surrounds it.
    const std::string fsi = "\u2068", pdi = "\u2069";
    // Sets just the fields the label depends on, plus an id; everything else keeps its default.
    auto from = [](std::optional<std::string> name, std::string handle, bool mine) {
        Message::Init init;
        init.id = "m";
        init.sender.handle = std::move(handle);
        init.sender.displayName = std::move(name);
        init.isFromMe = mine;
        return Message(std::move(init));
    };
    struct Case {
        const char* name;
        Message message;
        // The brackets stand outside the isolates, so they stay around the handle even after an
        // Arabic name. When the sender is me, the handle follows in brackets unless it is just
        // "me", which gives a plain "Me".
        std::string shown;
    } cases[] = {
        {"name and handle", from("\u0645\u062d\u0645\u062f", "+4915112345678", false),
         fsi + "\u0645\u062d\u0645\u062f" + pdi + " (" + fsi + "+4915112345678" + pdi + ")"},
        {"handle only", from(std::nullopt, "+15550001", false), fsi + "+15550001" + pdi},
        {"me with a handle", from(std::nullopt, "+15550002", true),
         "Me (" + fsi + "+15550002" + pdi + ")"},
        {"me", from(std::nullopt, "me", true), "Me"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TimelinePresenter::shownSenderLabel(c.message), c.shown);
    }
}

TEST(LimitedText, EndsWithAnEllipsisAndShowsTheWholeTextAsTooltip) {
    // There is no fixture here, and fonts and widgets need a running application object.
    testApplication();
    // Ten short lines with hard breaks: none of them wraps at 300 pixels, so the number of lines
    // is known without knowing the font.
    const QString tenLines =
        QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten");
    const QFont font;
    const int line = QFontMetrics(font).lineSpacing();
    bool elided = false;
    EXPECT_EQ(
        layoutElided(nullptr, QRect(0, 0, 300, 0), tenLines, font, 3, Qt::ElideRight, &elided),
        3 * line);
    EXPECT_TRUE(elided);
    // A limit of 0 means no limit, so all ten lines count. The flag still holds true from the call
    // before, so finding it false shows that the function writes it in both cases.
    EXPECT_EQ(
        layoutElided(nullptr, QRect(0, 0, 300, 0), tenLines, font, 0, Qt::ElideRight, &elided),
        10 * line);
    EXPECT_FALSE(elided);

    WarningLabel limited;
    limited.setMaximumLines(3);
    limited.setText(tenLines);
    limited.resize(300, 400);
    // The tooltip carries the whole text only when some of it is cut off. The label without a
    // limit shows everything and so has an empty tooltip.
    EXPECT_EQ(limited.label()->toolTip(), tenLines);
    EXPECT_TRUE(limited.label()->isElided());
    WarningLabel unlimited;
    unlimited.setText(tenLines);
    unlimited.resize(300, 400);
    EXPECT_TRUE(unlimited.label()->toolTip().isEmpty());
    EXPECT_FALSE(unlimited.label()->isElided());

    // One long word never widens what holds it: it wraps anywhere.
    ElidedLabel path(nullptr, 0);
    path.setText(QString(300, QLatin1Char('x')));
    // The 300 letters contain no space to break at. A small minimum width shows that they do not
    // force the parent wider, and a height above one line at 200 pixels shows that the word itself
    // is split.
    EXPECT_LT(path.minimumSizeHint().width(), 100);
    EXPECT_GT(path.heightForWidth(200), line);
}

TEST(LimitedText, BannerReadsAsOneWarning) {
    testApplication();
    struct Case {
        std::vector<std::string> lines;
        std::string note;
        // The prefix, the lines and the note are joined by single spaces. An empty note adds no
        // space at the end, and with no lines at all just the prefix with its own space remains.
        QString spoken;
    } cases[] = {
        {{"A.", "B."}, "N.", QStringLiteral("Warning: A. B. N.")},
        {{"A.", "B."}, "", QStringLiteral("Warning: A. B.")},
        {{}, "", QStringLiteral("Warning: ")},
    };
    for (const auto& c : cases) {
        WarningBanner banner;
        banner.setLines(c.lines, c.note);
        EXPECT_EQ(banner.accessibleName(), c.spoken);
        // With label children, a screen reader could find the same text again below the banner's
        // own name.
        EXPECT_TRUE(banner.findChildren<QLabel*>().isEmpty());
    }
}

TEST(Acknowledgements, TextIsShownWholeOrTheMissingSentence) {
    testApplication();
    QTemporaryDir folder;
    const QString missing =
        QStringLiteral("The acknowledgements file is missing from this copy of Vellumark.");
    // Writes the bytes unchanged and returns the path, so that a case can create its file right
    // inside the table.
    const auto write = [&](const char* name, const std::string& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the path is returned.
        std::ofstream(folder.filePath(QString::fromLatin1(name)).toStdString(), std::ios::binary)
            << bytes;
        return folder.filePath(QString::fromLatin1(name));
    };
    // 2 << 20 is 2,097,152 bytes, or 2 MiB. A reader that stopped at one MiB would return half of
    // it.
    const std::string large(2 << 20, 'a');
    struct Case {
        const char* name;
        QString path;
        // A missing file and one that cannot be decoded give the same sentence: the lone byte E9
        // starts a longer UTF-8 sequence that never comes. An empty file is valid and gives empty
        // text, not the sentence.
        QString shown;
    } cases[] = {
        {"missing", folder.filePath(QStringLiteral("none.txt")), missing},
        {"not UTF-8", write("latin1.txt", "caf\xe9"), missing},
        {"empty", write("empty.txt", ""), QString()},
        {"UTF-8", write("utf8.txt", "caf\xc3\xa9"), QString::fromUtf8("caf\u00e9")},
        {"over a MiB, whole", write("large.txt", large), QString::fromStdString(large)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acknowledgementsText(c.path), c.shown);
    }
    // The program carries its own copy.
    EXPECT_TRUE(acknowledgementsText().startsWith(
        QStringLiteral("Vellumark is built on these libraries.")));
}

TEST(LocaleFormats, TheCLocaleGroupsCountsAndChoosesA4) {
    // The ICU default locale is shared by the whole process, so it is kept here and put back after
    // the loop.
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // The C locale is known to ICU as en_US_POSIX. It names the United States like en_US does, yet
    // must choose A4, so looking at the region alone would give the wrong paper.
    struct Case {
        const char* locale;
        std::string count;
        bool usLetter;
    } cases[] = {
        {"en_US_POSIX", "100,000", false},
        {"en_US", "100,000", true},
        {"de_DE", "100.000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        icu::Locale::setDefault(icu::Locale(c.locale), status);
        // Neither function takes a locale; both follow the ICU default that was just set.
        EXPECT_EQ(formattedCount(100000), c.count);
        EXPECT_EQ(ExhibitMemory::defaultPaperIsUSLetter(), c.usLetter);
    }
    icu::Locale::setDefault(before, status);
}

TEST(ConversationRows, SayWhichServiceEachConversationIsFrom) {
    struct Case {
        SourceKind kind;
        const char* service;
    } cases[] = {
        {SourceKind::macMessages, "Messages"},    {SourceKind::iPhoneBackup, "Messages"},
        {SourceKind::whatsAppExport, "WhatsApp"}, {SourceKind::whatsAppBackup, "WhatsApp"},
        {SourceKind::whatsAppMac, "WhatsApp"},
    };
    for (const auto& c : cases) {
        // A new conversation for each case, with only the kind of source changed, so the service
        // can come from nothing else.
        LibraryConversation item = makeConversation("c", {"s"});
        item.conversation.source = c.kind;
        EXPECT_EQ(ConversationListPresenter::row(item, {}).service, c.service);
    }
}

TEST(ImportWhatsAppTitle, TheMenuItemAndTheButtonsReadTheCoreTitle) {
    UiFixture f;
    MainWindow window(*f.model);
    const QString title = qs(WhatsApp::WhatsAppStrings::importMenuTitle());
    EXPECT_EQ(window.action("menu.importWhatsApp")->text(), title);
    // The sidebar's button and the access screen's.
    const auto buttons =
        window.findChildren<QPushButton*>(QStringLiteral("sidebar.importWhatsApp"));
    // Both buttons share one object name, so they are found together. Without the count, the loop
    // would also pass if one or both were missing.
    ASSERT_EQ(buttons.size(), 2);
    for (QPushButton* button : buttons)
        EXPECT_EQ(button->text(), title);
}

TEST(ExportSheetTexts, SaveInShowsTheFolderName) {
    // A slash at the end does not count as an empty last part, but the root has no other name and
    // stays "/". In the Hebrew cases the right-to-left isolate closes before the space, so the
    // year stays outside it.
    struct Case {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/home/anna/Vellumark Exports", "Vellumark Exports"},
        {"/home/anna/Vellumark Exports/", "Vellumark Exports"},
        {"/", "/"},
        {"relative", "relative"},
        // A right-to-left name keeps the year after it, as it is written.
        {"/home/anna/\u05e9\u05e8\u05d4 2024", "\u2067\u05e9\u05e8\u05d4\u2069 2024"},
        {"/home/anna/\u05e9\u05e8\u05d4 2024/", "\u2067\u05e9\u05e8\u05d4\u2069 2024"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExportSheetState::folderName(c.path), c.shown) << c.path;
}

TEST(ExportSheetTexts, MissingAttachmentsAreExplainedBySourceKind) {
    UiFixture f;
    f.library->inner().setSources({
        SourceEntry{
            "mac", SourceEntry::Kind::macMessages("/chat.db"), "Mac", "", false, std::nullopt, {}},
        SourceEntry{
            "wa", SourceEntry::Kind::whatsAppExport("/c.zip"), "Chat", "", false, std::nullopt, {}},
        makeBackup("b", "iPhone", "/b", false),
    });
    // "both" names its sources in the opposite order to the list above, and "none" refers to a
    // source that does not exist.
    f.library->inner().setConversations({makeConversation("both", {"wa", "mac"}),
                                         makeConversation("b", {"b"}),
                                         makeConversation("none", {"gone"})});
    f.model->refresh();
    f.settle();
    struct Case {
        const char* conversation;
        std::vector<std::string> starts;
    } cases[] = {
        {"both", {"In a Mac's Messages history", "A WhatsApp export made without media"}},
        {"b", {"In an iPhone backup"}},
        {"none", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conversation);
        f.open(c.conversation, makeMessages(2));
        // Made anew after each conversation is opened, so no text from the previous case can
        // remain.
        ExportSheetState state(*f.model, f.scratch.path());
        const std::string text = state.missingAttachmentsExplanation();
        // The search resumes behind the last match, so the sentences must come in the listed
        // order. For "both" that is the Mac first and WhatsApp second, although the conversation
        // names "wa" before "mac".
        std::size_t at = 0;
        for (const auto& start : c.starts) {
            const auto found = text.find(start, at);
            ASSERT_NE(found, std::string::npos) << text;
            at = found + start.size();
        }
        // A conversation without a known source must give no explanation at all, not a general
        // one.
        EXPECT_EQ(text.empty(), c.starts.empty());
    }
}

} // namespace
} // namespace vellumark::Fixtures
