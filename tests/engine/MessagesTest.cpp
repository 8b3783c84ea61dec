#include "engine/Messages.h"

#include <gtest/gtest.h>

TEST(Messages, CountsTakeTheSingularForOneOnly) {
    const struct {
        const char* name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"summary, one pair of one source", TovText::SummaryText(1, 1),
         "Under given options of similarity of files\nthere is 1 similar file in the target\n"
         "for 1 file in the source."},
        {"summary, none", TovText::SummaryText(0, 0),
         "Under given options of similarity of files\nthere are 0 similar files in the target\n"
         "for 0 files in the source."},
        {"summary, several of one source", TovText::SummaryText(3, 1),
         "Under given options of similarity of files\nthere are 3 similar files in the target\n"
         "for 1 file in the source."},
        {"summary beyond 32 bits", TovText::SummaryText(4294967297ULL, 11),
         "Under given options of similarity of files\nthere are 4294967297 similar files in "
         "the target\nfor 11 files in the source."},
        {"nothing unreadable says nothing", TovText::UnreadableText(0, 0), ""},
        {"one folder", TovText::UnreadableText(1, 0), "1 folder could not be read."},
        {"files only", TovText::UnreadableText(0, 2), "2 files could not be read."},
        {"both", TovText::UnreadableText(2, 1), "2 folders and 1 file could not be read."},
        {"one unmatched", TovText::UnmatchedText(1),
         "1 file in the source has no similar file in the target."},
        {"none unmatched", TovText::UnmatchedText(0),
         "0 files in the source have no similar file in the target."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected) << c.name;
}
