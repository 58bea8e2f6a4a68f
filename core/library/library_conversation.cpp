// NFC forms compare by code point when compared as UTF-8 bytes, so byte order is enough once both
// sides are composed.
#include "core/library/library_conversation.h"

#include <algorithm>

#include "core/base/nfc.h"

namespace vellumark {
namespace {

// Works as a three-way comparison: negative, zero or positive. Byte-equal texts return before any
// normalization, and a text already composed is only copied. Two spellings of one text, such as a
// precomposed é and an e with a combining accent, give 0.
int compareComposed(const std::string& a, const std::string& b) {
    if (a == b)
        return 0;
    std::string na = Nfc::isNormalized(a) ? a : Nfc::normalized(a);
    std::string nb = Nfc::isNormalized(b) ? b : Nfc::normalized(b);
    return na.compare(nb);
}

} // namespace

bool LibraryConversation::displaysBefore(const LibraryConversation& a,
                                         const LibraryConversation& b) {
    Date lastA = a.conversation.lastDate.value_or(Date::distantPast());
    Date lastB = b.conversation.lastDate.value_or(Date::distantPast());
    if (!a.conversation.lastDate && !b.conversation.lastDate)
        lastA = lastB;
    else if (!a.conversation.lastDate)
        return false;
    else if (!b.conversation.lastDate)
        return true;
    if (lastA != lastB)
        return lastA > lastB;
    if (int byTitle = compareComposed(a.conversation.title, b.conversation.title); byTitle != 0)
        return byTitle < 0;
    // Ids equal once composed leave the rows tied, and the stable sort then keeps their incoming
    // order.
    return compareComposed(a.id, b.id) < 0;
}

void LibraryConversation::sortForDisplay(std::vector<LibraryConversation>& list) {
    std::stable_sort(list.begin(), list.end(), &LibraryConversation::displaysBefore);
}

} // namespace vellumark
