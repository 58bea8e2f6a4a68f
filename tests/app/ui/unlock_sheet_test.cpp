// The password sheet's widgets as they are used: the field takes keys into wiping memory and no
// copy of a password, right or wrong, is left in the process once the sheet is gone; the field
// reads as a password field to a screen reader; every control is reached by keyboard.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "app/ui/password_field.h"
#include "app/ui/ui_support.h"
#include "app/ui/unlock_sheet.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Drives the password sheet with key and input method events, then checks the hidden text, the
// unlock calls, what accessibility reports and what stays in memory. The fixture lists a locked
// backup, selects it and shows a sheet with its field focused; the scripted library holds each
// unlock call until the test answers it. The fixture deletes the sheet before the base fixture
// lets go of the model the sheet refers to. For the memory check, the searched texts live in a
// page of their own, and the search runs only after the fixture is gone.
struct SheetFixture : UiFixture {
    SheetFixture() {
        locked = makeBackup("b1", "Old iPhone", "/b", true, true);
        library->inner().setSources({locked});
        model->setSidebarSelection("b1");
        sheet = new UnlockSheet(*model, locked, nullptr);
        sheet->show();
        field = sheet->passwordField();
        field->setFocus();
    }
    ~SheetFixture() { delete sheet; }

    QPushButton* button(const char* name) const {
        return sheet->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    SourceEntry locked;
    UnlockSheet* sheet = nullptr;
    PasswordField* field = nullptr;
};

// Typed one key at a time, as a keyboard does: no string of the whole text is ever made.
void typeKeys(QWidget* widget, std::span<const char> text) {
    for (char c : text)
        QTest::keyClick(widget, c);
}

// A key whose event carries this text, as a keyboard layout or a compose sequence gives it.
void typeText(QWidget* widget, const char* utf8) {
    // The key code is unknown, so the field can learn what was typed only from the event's text.
    QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString::fromUtf8(utf8),
                        Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(), Qt::NoModifier);
}

TEST(PasswordField, KeysEditTheHiddenText) {
    struct Step {
        // The kind decides how a step is sent and which of the other members are read: characters
        // for the two text kinds and the input method, the key and modifiers for a named key.
        enum Kind { asciiKeys, keyWithText, namedKey, inputMethod } kind;
        const char* characters = "";
        Qt::Key qtKey = Qt::Key_unknown;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    };
    auto keys = [](const char* characters) {
        return Step{Step::asciiKeys, characters};
    };
    auto text = [](const char* characters) {
        return Step{Step::keyWithText, characters};
    };
    auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return Step{Step::namedKey, "", k, m};
    };
    auto compose = [](const char* characters) {
        return Step{Step::inputMethod, characters};
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        // UTF-8 bytes, compared as they are with the sheet's password.
        std::string expected;
    } cases[] = {
        {"Backspace removes the last character", {keys("abc"), key(Qt::Key_Backspace)}, "ab"},
        {"Select All then typing replaces",
         {keys("abc"), key(Qt::Key_A, Qt::ControlModifier), keys("x")},
         "x"},
        {"Select All then Backspace empties",
         {keys("abc"), key(Qt::Key_A, Qt::ControlModifier), key(Qt::Key_Backspace)},
         ""},
        {"Select All then Delete empties",
         {keys("abc"), key(Qt::Key_A, Qt::ControlModifier), key(Qt::Key_Delete)},
         ""},
        {"Delete at the end removes nothing", {keys("abc"), key(Qt::Key_Delete)}, "abc"},
        {"Ctrl+Backspace empties", {keys("abc"), key(Qt::Key_Backspace, Qt::ControlModifier)}, ""},
        {"a moving key drops the selection",
         {keys("ab"), key(Qt::Key_A, Qt::ControlModifier), key(Qt::Key_Left), keys("c")},
         "abc"},
        {"characters beyond ASCII, removed whole",
         {keys("p"), text("\u00e4"), text("\U0001F511"), key(Qt::Key_Backspace)},
         "p\u00e4"},
        {"Paste takes nothing", {keys("ab"), key(Qt::Key_V, Qt::ControlModifier)}, "ab"},
        {"control characters are not typed", {keys("ab"), text("\x01"), text("\x7f")}, "ab"},
        {"an input method's committed text", {keys("a"), compose("\u00fc\u00df")}, "a\u00fc\u00df"},
    };
    // The clipboard must hold something for the Paste case to mean anything: a field that accepted
    // it would read "abpasted" instead of "ab".
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sheet for each case, so no text or selection carries over from the one before.
        SheetFixture f;
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::asciiKeys:
                typeKeys(f.field, std::span(step.characters, std::strlen(step.characters)));
                break;
            case Step::keyWithText:
                typeText(f.field, step.characters);
                break;
            case Step::namedKey:
                QTest::keyClick(f.field, step.qtKey, step.modifiers);
                break;
            case Step::inputMethod: {
                QInputMethodEvent event;
                // Committed text arrives with no key event at all, so this takes a different path
                // into the field from the typed steps.
                event.setCommitString(QString::fromUtf8(step.characters));
                QApplication::sendEvent(f.field, &event);
                break;
            }
            }
        }
        EXPECT_EQ(f.sheet->state().password().view(), c.expected);
        EXPECT_EQ(f.field->characterCount(),
                  QString::fromUtf8(c.expected.data(), static_cast<qsizetype>(c.expected.size()))
                      .toUcs4()
                      .size());
        // The button follows the text: enabled exactly when at least one character is held.
        EXPECT_EQ(f.button("unlock.unlock")->isEnabled(), !c.expected.empty());
    }
}

TEST(PasswordField, ReturnUnlocksWithTheTypedBytesAndAWrongPasswordEmptiesTheField) {
    SheetFixture f;
    QTest::keyClick(f.field, Qt::Key_Return); // nothing typed: nothing starts
    EXPECT_TRUE(f.library->unlockCalls.empty());
    // The length of 7 leaves out the literal's terminating zero, which would otherwise be sent as
    // a key.
    typeKeys(f.field, std::span("hunter2", 7));
    QTest::keyClick(f.field, Qt::Key_Return);
    ASSERT_EQ(f.library->unlockCalls.size(), 1u);
    EXPECT_EQ(f.library->unlockCalls[0].passwordText(), "hunter2");
    // The answer is given by calling the kept completion directly, and the field must be empty as
    // soon as that returns, with no event loop run in between.
    f.library->unlockCalls[0].done(Unexpected(LibraryError::of(LibraryError::Kind::wrongPassword)));
    EXPECT_EQ(f.field->characterCount(), 0);
    EXPECT_FALSE(f.button("unlock.unlock")->isEnabled());
}

TEST(PasswordField, AScreenReaderFindsAPasswordFieldThatShowsOnlyBullets) {
    SheetFixture f;
    typeKeys(f.field, std::span("abc", 3));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(f.field);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_TRUE(accessible->state().passwordEdit);
    EXPECT_TRUE(accessible->state().focusable);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Backup password"));
    // One bullet (U+2022) for each typed character: the length is told, the text is not.
    EXPECT_EQ(accessible->text(QAccessible::Value), QString(3, QChar(0x2022)));
    // A text interface would let assistive tools ask for the characters themselves, so there must
    // be none.
    EXPECT_EQ(accessible->textInterface(), nullptr);
    // Surrounding text is what input methods read to predict words; an empty answer keeps the
    // password from them.
    EXPECT_EQ(f.field->inputMethodQuery(Qt::ImSurroundingText).toString(), QString());
    // The hints are a set of flags, so only the sensitive-data bit is tested and others may be set
    // too.
    EXPECT_TRUE(f.field->inputMethodQuery(Qt::ImHints).toInt() & Qt::ImhSensitiveData);
}

// ---- no copies left behind

// A page of its own, left out of the search, holding what is searched for.
class Needles {
public:
    Needles() {
        // Mapped directly instead of taken from the heap, so that one address range covers the
        // needles and nothing else.
        page_ = static_cast<char*>(
            ::mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~Needles() { ::munmap(page_, pageSize); }
    // Adds the text in UTF-8 and in UTF-16 (Qt's strings); returns the UTF-8 copy.
    std::span<const char> add(const char* ascii) {
        std::size_t length = std::strlen(ascii);
        char* utf8 = page_ + used_;
        std::memcpy(utf8, ascii, length);
        // The spans point into the page, which never moves, so they stay valid when the vector
        // grows.
        needles_.push_back({utf8, length});
        used_ += length;
        char* utf16 = page_ + used_;
        for (std::size_t i = 0; i < length; ++i) {
            // For ASCII, little-endian UTF-16 is the character's byte followed by a zero: "ab"
            // becomes 61 00 62 00. Other text would need a real conversion.
            utf16[2 * i] = ascii[i];
            utf16[2 * i + 1] = 0;
        }
        needles_.push_back({utf16, 2 * length});
        used_ += 2 * length;
        // The UTF-16 copy was pushed last, so the UTF-8 one is second from the end.
        return needles_[needles_.size() - 2];
    }
    const std::vector<std::span<const char>>& all() const { return needles_; }
    bool owns(std::uintptr_t address) const {
        auto start = reinterpret_cast<std::uintptr_t>(page_);
        return address >= start && address < start + pageSize;
    }

private:
    // Each text uses three times its length, one part for UTF-8 and two for UTF-16. The two
    // 19-character passwords take 114 bytes, and the total has to stay within this page because
    // `add` does not check it.
    static constexpr std::size_t pageSize = 4096;
    char* page_ = nullptr;
    std::size_t used_ = 0;
    std::vector<std::span<const char>> needles_;
};

// Every writable mapping of the process is read as a core dump would hold it and searched; the
// answer names the mappings where a needle was found.
std::vector<std::string> placesHolding(const Needles& needles) {
    constexpr std::size_t chunk = 1 << 20;
    // Each read runs this far into the next chunk, so a needle lying across a boundary is still
    // seen whole. Needles must stay shorter than this; the longest here is 38 bytes. A hit inside
    // the overlap may be listed twice.
    constexpr std::size_t overlap = 256;
    auto* buffer = static_cast<char*>(::mmap(nullptr, chunk + overlap, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    const auto bufferStart = reinterpret_cast<std::uintptr_t>(buffer);
    // In this file the offset is the virtual address, and a page that cannot be read gives an
    // error from pread instead of a crash.
    int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> regions;
    std::vector<std::string> names;
    {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) {
            std::istringstream fields(line);
            std::uintptr_t start = 0;
            std::uintptr_t end = 0;
            char dash = 0;
            std::string permissions, offset, device, inode, name;
            // A line such as "7f10a000-7f10c000 rw-p 00000000 00:00 0" gives start and end in hex
            // without a prefix, with `dash` taking the sign between them.
            fields >> std::hex >> start >> dash >> end >> permissions >> offset >> device >> inode;
            // The rest of the line is the name, which may contain spaces; it stays empty for a
            // mapping without one.
            std::getline(fields >> std::ws, name);
            // The sanitizer's shadow and reserved ranges are terabytes of nothing.
            if (permissions.size() < 2 || permissions[1] != 'w' ||
                end - start > (std::uintptr_t{1} << 32) || name == "[vvar]" ||
                name == "[vsyscall]" || start == bufferStart)
                continue;
            regions.emplace_back(start, end);
            // Kept in step with `regions`: the same index gives a mapping's range and its name.
            names.push_back(name.empty() ? "anonymous" : name);
        }
    }
    std::vector<std::string> found;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        for (std::uintptr_t at = regions[r].first; at < regions[r].second; at += chunk) {
            // Cut off at the region's end. A region of 1.5 MiB is read as 1 MiB plus 256 bytes,
            // then as the remaining 512 KiB.
            std::size_t want = std::min<std::uintptr_t>(chunk + overlap, regions[r].second - at);
            ssize_t got = ::pread(memory, buffer, want, static_cast<off_t>(at));
            // A mapping that is gone or unreadable by now is left, and the search goes on with the
            // next.
            if (got <= 0)
                break;
            for (std::span<const char> needle : needles.all()) {
                const char* from = buffer;
                const char* end = buffer + got;
                // The search is by length because the UTF-16 needles contain zero bytes, where a
                // string search would stop.
                while (const void* hit = ::memmem(from, static_cast<std::size_t>(end - from),
                                                  needle.data(), needle.size())) {
                    // The hit's offset in the buffer, added to the address the chunk was read
                    // from, gives its place in the process.
                    auto address = at + (static_cast<const char*>(hit) - buffer);
                    if (!needles.owns(address)) {
                        std::ostringstream place;
                        place << names[r] << " at 0x" << std::hex << address;
                        found.push_back(place.str());
                    }
                    // Moves on by one byte only, so further copies in the same chunk are found as
                    // well.
                    from = static_cast<const char*>(hit) + 1;
                }
            }
        }
    }
    ::close(memory);
    ::munmap(buffer, chunk + overlap);
    return found;
}

TEST(PasswordField, NoCopyOfARightOrWrongPasswordIsLeftOnceTheSheetIsGone) {
    Needles needles;
    // The typed characters come from the needle page, not from a string that would itself be a
    // copy. The literals sit in read-only memory, which the search passes over.
    std::span<const char> wrong = needles.add("Wrong-Passw0rd-7781");
    std::span<const char> right = needles.add("Right-Passw0rd-3319");
    {
        SheetFixture f;
        bool closed = false;
        QObject::connect(f.sheet, &QDialog::finished, [&] { closed = true; });
        typeKeys(f.field, wrong);
        QTest::keyClick(f.field, Qt::Key_Return);
        ASSERT_EQ(f.library->unlockCalls.size(), 1u);
        f.library->unlockCalls[0].done(
            Unexpected(LibraryError::of(LibraryError::Kind::wrongPassword)));
        // Half typed, corrected, and typed again, as people do.
        typeKeys(f.field, right.first(5));
        // "Right" loses two characters and becomes "Rig"; the rest from index 3,
        // "ht-Passw0rd-3319", then completes the password.
        QTest::keyClick(f.field, Qt::Key_Backspace);
        QTest::keyClick(f.field, Qt::Key_Backspace);
        typeKeys(f.field, right.subspan(3));
        QTest::keyClick(f.field, Qt::Key_Return);
        ASSERT_EQ(f.library->unlockCalls.size(), 2u);
        EXPECT_EQ(f.library->unlockCalls[1].passwordText(),
                  std::string_view(right.data(), right.size()));
        f.library->unlockCalls[1].done({});
        // The sheet must close during the successful answer itself, as no events are handled
        // before this check.
        EXPECT_TRUE(closed);
        // The scripted library keeps the passwords it was handed, so its calls are dropped before
        // the search.
        f.library->unlockCalls.clear();
    }
    // Events still waiting are handled first, so that nothing they carry is found as a leftover.
    QApplication::processEvents();
    // Comparing with an empty list makes a failure print each mapping and address where a copy was
    // found.
    EXPECT_EQ(placesHolding(needles), std::vector<std::string>{});
}

// ---- keyboard

// Records the addresses the desktop was asked to open.
class AddressCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
    // QDesktopServices calls its handler by name through the meta-object, so the method has to be
    // invokable and its name must match the "open" given below.
    Q_INVOKABLE void open(const QUrl& url) { opened.push_back(url); }
};

TEST(UnlockSheet, ForgotThePasswordIsReachedByTabAndOpenedByReturnAndSpace) {
    AddressCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    SheetFixture f;
    QWidget* focused = f.sheet->focusWidget();
    // The limit of eight presses turns a control that Tab cannot reach into a failed check instead
    // of an endless loop.
    for (int presses = 0; presses < 8 && focused->objectName() != "unlock.forgot"; ++presses) {
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = f.sheet->focusWidget();
    }
    ASSERT_EQ(focused->objectName(), QStringLiteral("unlock.forgot"));
    QTest::keyClick(focused, Qt::Key_Return);
    QTest::keyClick(focused, Qt::Key_Space);
    // The handler is set for the whole process, so it is removed before the catcher it points to
    // is destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Exactly two openings, one for each key.
    EXPECT_EQ(catcher.opened, (std::vector<QUrl>(2, QUrl(HelpAddresses::forgotPassword()))));
    // Return on this control must not also act as Return in the password field and start an
    // unlock.
    EXPECT_TRUE(f.library->unlockCalls.empty());
    EXPECT_TRUE(f.sheet->isVisible());
}

} // namespace
} // namespace vellumark::Fixtures

#include "unlock_sheet_test.moc"
