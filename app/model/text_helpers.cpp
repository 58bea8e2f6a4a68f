// The model's sentences: looked up in the "Shared" table, counted nouns, names set apart, a
// message's sender and time, and source warnings.
#include "app/model/text_helpers.h"

#include "core/base/string_table.h"
#include "core/library/library_error.h"

namespace vellumark {

// These functions choose or join text and keep no state, so the result depends on the arguments
// and the string table alone. Where a sentence is translated, its English template is the lookup
// key and the values go in afterwards. The templates in countPhrase and sourceWarningText must
// therefore match the table's keys letter for letter, or the English text is shown.
std::string localized(std::string_view key, std::initializer_list<std::string_view> values) {
    return StringTables::text("Shared", key, values);
}

// The count only picks singular or plural; shownCount is what gets printed, so both must stand for
// the same number.
std::string countPhrase(std::int64_t count, std::string_view noun, std::string_view shownCount) {
    struct Known {
        std::string_view noun, singular, plural;
    };
    static constexpr Known known[] = {
        {"message", "%@ message", "%@ messages"},
        {"page", "%@ page", "%@ pages"},
        {"picked message", "%@ picked message", "%@ picked messages"},
        {"selected message", "%@ selected message", "%@ selected messages"},
        {"redacted message", "%@ redacted message", "%@ redacted messages"},
    };
    for (const Known& k : known)
        if (k.noun == noun)
            return localized(count == 1 ? k.singular : k.plural, {shownCount});
    // A noun outside the table gets a plain English s: "photo" gives "1 photo" for 1, but "0
    // photos" for 0.
    std::string phrase(shownCount);
    phrase += ' ';
    phrase += noun;
    if (count != 1)
        phrase += 's';
    return phrase;
}

std::string isolatedName(std::string_view name) {
    return isolated(withOpenBidiClosed(name));
}

std::string senderAndWhen(std::string_view sender, std::string_view when) {
    std::string out(sender);
    if (!out.empty())
        out += ", ";
    out += when;
    return out;
}

std::string sourceWarningText(std::string_view warning, std::string_view sourceDescription) {
    if (warning.starts_with(LibraryText::recentMessagesUnreadable)) {
        if (warning.find("-wal)") != std::string_view::npos)
            return localized("Some recent messages on %@ could not be read, because the newest "
                             "changes to its Messages database are damaged.",
                             {sourceDescription});
        if (warning.find("kept changing") != std::string_view::npos)
            return localized("Some recent messages on %@ may be missing, because Messages was "
                             "changing its database while Vellumark read it. Choose Refresh to "
                             "read it again.",
                             {sourceDescription});
        return localized("Some recent messages on %@ could not be read.", {sourceDescription});
    }
    // The template ends with its own period, so one is taken off here: "Disk full." for "Phone"
    // becomes "Phone: Disk full." and not "Phone: Disk full..".
    std::string_view trimmed = warning;
    if (trimmed.ends_with('.'))
        trimmed.remove_suffix(1);
    return localized("%@: %@.", {sourceDescription, trimmed});
}

} // namespace vellumark
