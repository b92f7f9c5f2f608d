/*
 * Checks ReplaceToken against a table: each occurrence is replaced from left to right, a match
 * uses up its characters so matches never overlap, and inserted text is never searched again.
 */
#include "text/token_replace.h"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

TEST(ReplaceTokenTest, Occurrences_LeftToRight_NeverOverlapOrRescan) {
    // Example: in ''' the token '' matches at 0, the scan goes on at 2, and the lone ' is left,
    // giving x'; an empty token leaves the text as it is.
    struct Case {
        const char *text, *token, *replacement, *expected;
    } const cases[] = {
        {"'M'", "'M'", "3", "3"},
        {"'M'M'", "'M'", "3", "3M'"},
        {"''''", "''", "x", "xx"},
        {"'''", "''", "x", "x'"},
        {"'M''M'", "'M'", "'M'", "'M''M'"},
        {"中'M'文'M'", "'M'", "3", "中3文3"},
        {"\xE4'M'", "'M'", "3",
         "\xE4"
         "3"},
        {"中", "\xB8\xAD", "x", "中"},
        {"abc", "", "x", "abc"},
        {"'", "'M'", "3", "'"},
        {"", "'M'", "3", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        ReplaceToken(text, c.token, c.replacement);
        EXPECT_EQ(text, c.expected) << "text: " << c.text << " token: " << c.token;
    }
}

}  // namespace
}  // namespace tarvelin
