// The sentences the model chooses or assembles: looked up in the "Shared" string table by their
// English text, counted nouns, a message named by sender and time, and source warnings worded
// for the window.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// isolated: the names these sentences carry are set apart with it.
#include "core/base/bidi_isolation.h"
// formattedCount and isPosixLocale: the counts these sentences are filled with come from there.
#include "core/base/locale_numbers.h"

namespace vellumark {

// The key's translation in "Shared" (the key itself when there is none), with each "%@" filled
// by the next value. Without values the text comes back unchanged. Never fails.
std::string localized(std::string_view key, std::initializer_list<std::string_view> values = {});

// "1 message", "3 picked messages": singular only for exactly 1. The five known nouns are looked
// up; any other noun is put together in English.
std::string countPhrase(std::int64_t count, std::string_view noun, std::string_view shownCount);

// A message named by who sent it and when: "sender, when", or `when` alone for a message a
// source kept without its sender (never ", when").
std::string senderAndWhen(std::string_view sender, std::string_view when);

// One warning of a source, worded for the window with the source's description.
std::string sourceWarningText(std::string_view warning, std::string_view sourceDescription);

} // namespace vellumark
