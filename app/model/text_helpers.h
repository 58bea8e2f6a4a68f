// The sentences the model chooses or assembles: looked up in the "Shared" string table by their
// English text, counted nouns, a message named by sender and time, and source warnings worded
// for the window.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// isolated and withOpenBidiClosed: the names these sentences carry are set apart with them.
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

// A name or title of the user's data set apart for a line of the window's own words: whatever
// isolate, embedding or override it opens and leaves open is closed (withOpenBidiClosed), then
// the whole is isolated, so neither its direction nor what it opened reaches the rest of the line.
std::string isolatedName(std::string_view name);

// A message named by who sent it and when: "sender, when", or `when` alone for a message a
// source kept without its sender (never ", when").
std::string senderAndWhen(std::string_view sender, std::string_view when);

// One warning of a source, worded for the window with the source's description.
std::string sourceWarningText(std::string_view warning, std::string_view sourceDescription);

} // namespace vellumark
