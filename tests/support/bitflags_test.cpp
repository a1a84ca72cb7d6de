/*
 * Checks the flag tables and the BitFlags values built on them: each table's mask, width, default,
 * letters, words and descriptions; the three text styles of toString and the "A" shortening to all
 * or none; the comm split of two values; alter, which edits a value by a line or a list of
 * elements and returns a new value; parsing from decimal text; and how a value acts as its plain
 * integer. Each table-driven test puts its table and inputs in a SCOPED_TRACE so a failing row can
 * be found.
 */
#include "support/bitflags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

#include "support/errors.h"

namespace orvane {
namespace {

// The expected facts of one table; mask is the all-ones value of bitWidth bits, so 7 bits give
// 0x7F.
struct SetFacts {
    const FlagSet* set;
    std::uint32_t mask;
    int bitWidth;
    std::uint32_t defaultValue;
    const char* allLetters;  // the whole table's letters in order
};

TEST(FlagSetTest, TablesHaveTheirMasksDefaultsAndLetterOrder) {
    const SetFacts cases[] = {
        {&LogEvents, 0x1FFFFFF, 25, 0x1FFFFFF, ""},
        {&UserRights, 0xFFFFFF, 24, 0xFF607, "lftpBkbmoudUvVDIsSNTrhPC"},
        {&ChannelTypes, 0x7F, 7, 0, "Pxcopnh"},
        {&Subscriptions, 0xFFFFFFFF, 32, 0x17F, "ucbtavdisklmnopqUCBTAVDISKLMNOPQ"},
        {&BanTypes, 0x7, 3, 0, "ciu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.set->name()));
        EXPECT_EQ(c.set->mask(), c.mask);
        EXPECT_EQ(c.set->bitWidth(), c.bitWidth);
        // Calling a table with no arguments gives a value holding its default.
        EXPECT_EQ((*c.set)().value(), c.defaultValue);
        // The full mask in letter style lists every letter in bit order, bit 0 first; LogEvents
        // has no letters, so its string is empty.
        EXPECT_EQ(BitFlags(*c.set, c.mask).toString("c"), c.allLetters);
    }
    // The documented defaults, by letter.
    EXPECT_EQ(UserRights().toString("c"), "lftudvVDIsSNT");
    // 0x17F sets bits 0 to 6 and 8 of Subscriptions, that is u c b t a v d and s.
    EXPECT_EQ(Subscriptions().toString("c"), "ucbtavds");
}

// Word style joins names with spaces, description style joins them with ", ", both in bit order.
TEST(FlagSetTest, WordsAndDescriptionsAreThoseShownToUsers) {
    EXPECT_EQ(LogEvents().toString("w"),
              "connect disconnect login logout loginFail timeout kick ban unban status join left move "
              "msgPrivate msgCustom msgChannel msgBroadcast chanCreate chanUpdate chanRemove fileUpload "
              "fileDownload fileDelete serverUpdate serverConfigSave");
    EXPECT_EQ(BitFlags(UserRights, 0xFFFFFF).toString("w"),
              "loginMultiple findUsers tempChannels permChannels Broadcast kick ban move op upload download "
              "UpdateProps voice Video Desktop Input streamAudio StreamVideo nickLocked statusLocked record "
              "seeHidden PM CM");
    EXPECT_EQ(BitFlags(ChannelTypes, 0x7F).toString("w"),
              "permanent exclusive classroom opOnly pushToTalk noRecord hidden");
    EXPECT_EQ(
        BitFlags(Subscriptions, 0xFFFFFFFF).toString("w"),
        "userMsg channelMsg broadcast typing audio video desktop input mediaStream bitK bitL bitM bitN "
        "bitO bitP bitQ iUserMsg iChanMsg iBroadcast iTyping iAudio iVideo iDesktop iInput iMediaStream "
        "iBitK iBitL iBitM iBitN iBitO iBitP iBitQ");
    EXPECT_EQ(BitFlags(BanTypes, 7).toString("l"),
              "Ban only applies to this channel, IP address ban, Username ban");
    // Bit 15 is the "I" right and bit 18 the "N" right of the UserRights letters.
    EXPECT_EQ(BitFlags(UserRights, 0x8000 | 0x40000).toString("l"),
              "Can send input to another user's desktop, Nickname is locked against user changes");
    // Bits 3 and 19 are "t" and "T"; each upper case letter sits 16 bits above its lower case one.
    EXPECT_EQ(BitFlags(Subscriptions, 0x80008).toString("l"),
              "typing notification and custom message subscription, "
              "typing notification and custom message intercept");
    EXPECT_EQ(BitFlags(LogEvents, 0x200 | 0x1000000).toString("l"),
              "User updated (status change), Server configuration saved");
    EXPECT_EQ(BitFlags(ChannelTypes, 0x3).toString("l"),
              "Permanent channel (as opposed to temporary), Exclusive (one transmitter at a time)");
}

struct ToStringCase {
    const FlagSet* set;
    std::uint32_t value;
    const char* style;
    const char* expected;
};

// With "A", zero reads "none", every named bit set reads "all", more set than clear reads "all
// minus" the clear ones, and otherwise the set ones are listed.
TEST(BitFlagsTest, ToString) {
    // 0x1FFF sets bits 0 to 12 of UserRights, leaving the 11 letters from bit 13 to bit 23 clear.
    const ToStringCase cases[] = {
        {&ChannelTypes, 0x11, "c", "Pp"},
        {&UserRights, 0xFFFFFE, "wA", "all minus loginMultiple"},
        {&UserRights, 0xFFFFFF, "wA", "all"},
        {&UserRights, 0, "wA", "none"},
        {&UserRights, 0, "c", ""},
        {&UserRights, 0, "w", ""},
        {&UserRights, 0, "l", ""},
        {&UserRights, 0, "A", "none"},
        // 12 of 24 set: equal counts list the set bits without a prefix.
        {&UserRights, 0xFFF, "wA",
         "loginMultiple findUsers tempChannels permChannels Broadcast kick ban move op upload download "
         "UpdateProps"},
        // 13 set: the 11 clear ones are fewer.
        {&UserRights, 0x1FFF, "cA", "all minus VDIsSNTrhPC"},
        {&BanTypes, 0x3, "lA", "all minus Username ban"},
        {&BanTypes, 0x1, "lA", "Ban only applies to this channel"},
        // Unnamed bits are never shown and do not make a value "all".
        {&ChannelTypes, 0x80, "c", ""},
        {&ChannelTypes, 0x80, "wA", "none"},
        {&ChannelTypes, 0xFF, "wA", "all"},
        {&ChannelTypes, 0x81, "w", "permanent"},
        // The first of c, w, l decides, whatever the order in the style.
        {&ChannelTypes, 0x3, "lwc", "Px"},
        {&ChannelTypes, 0x3, "lw", "permanent exclusive"},
        // LogEvents has no letters.
        {&LogEvents, 0x3, "c", ""},
        {&LogEvents, 0x1FFFFFF, "cA", "all"},
        {&Subscriptions, 0x10001, "c", "uU"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {:#x} {}", c.set->name(), c.value, c.style));
        EXPECT_EQ(BitFlags(*c.set, c.value).toString(c.style), c.expected);
    }
}

// A style may hold only c, w, l and A; the empty style, an upper case "W" and any extra letter are
// refused with the style quoted in the message.
TEST(BitFlagsTest, ToStringRejectsUnknownStyles) {
    for (const char* style : {"x", "", "W", "Ax"}) {
        SCOPED_TRACE(style);
        try {
            (void)BitFlags(UserRights, 0x3).toString(style);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unknown string style: ") + style);
        }
    }
}

struct CommCase {
    const FlagSet* set;
    std::uint32_t a, b;
    std::uint32_t onlyA, onlyB, both;
};

// comm masks both values to the table's width, then splits them into bits only in the first, only
// in the second and in both: 0x3 and 0x6 give 0x1, 0x4 and 0x2.
TEST(BitFlagsTest, Comm) {
    const CommCase cases[] = {
        {&Subscriptions, 0x3, 0x6, 0x1, 0x4, 0x2},
        {&Subscriptions, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0},
        {&Subscriptions, 0x80000000, 0x80000000, 0, 0, 0x80000000},
        // Bits at or above the set's width are ignored.
        {&ChannelTypes, 0x81, 0x102, 0x1, 0x2, 0},
        {&BanTypes, 0x9, 0x1, 0, 0, 0x1},
        {&UserRights, 0xFF607, 0xFF607, 0, 0, 0xFF607},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {:#x} {:#x}", c.set->name(), c.a, c.b));
        FlagComm r = c.set->comm(c.a, c.b);
        EXPECT_EQ(r.onlyFirst.value(), c.onlyA);
        EXPECT_EQ(r.onlySecond.value(), c.onlyB);
        EXPECT_EQ(r.both.value(), c.both);
        // The parts keep the table of the values they came from.
        EXPECT_EQ(&r.onlyFirst.set(), c.set);
        // The static form on two values gives the same split as the table's method.
        FlagComm viaValue = BitFlags::comm(BitFlags(*c.set, c.a), BitFlags(*c.set, c.b));
        EXPECT_EQ(viaValue.onlySecond.value(), c.onlyB);
    }
}

struct AlterCase {
    const FlagSet* set;
    std::uint32_t start;
    const char* pattern;
    std::uint32_t expected;
};

// alter splits the line into elements like shell words; "+" sets, "-" clears and "^" flips the
// letters after it, a bare letter sets, and "." with no letters resets to the default.
TEST(BitFlagsTest, AlterByLine) {
    // "cb -u" on 0x17F: c and b are already set, then clearing u (bit 0) gives 0x17E.
    const AlterCase cases[] = {
        {&Subscriptions, 0x17F, "cb -u", 0x17E},
        {&Subscriptions, 0x17F, ".", 0x17F},
        {&Subscriptions, 0, ".", 0x17F},
        {&Subscriptions, 0x17F, ". U", 0x1017F},
        {&Subscriptions, 0x17F, "^t", 0x177},
        {&Subscriptions, 0x17F, "-", 0},
        {&Subscriptions, 0x17F, "+", 0xFFFFFFFF},
        {&Subscriptions, 0x17F, "^", ~0x17Fu},
        {&Subscriptions, 0x17F, "", 0x17F},
        {&Subscriptions, 0, "+u -u", 0},
        {&Subscriptions, 0, "-u +u", 0x1},
        {&Subscriptions, 0, "U", 0x10000},
        {&Subscriptions, 0, "u", 0x1},
        {&Subscriptions, 0xFF, ".i", 0x7F},  // "." clears what the default lacks
        {&Subscriptions, 0, ".ui", 0x1},     // and sets what it has
        {&Subscriptions, 0, "^uu", 0},       // letters act one after another
        {&Subscriptions, 0, "'+u c'", 0x3},  // quoted: one element; white space inside removed
        {&Subscriptions, 0, "\"-\" u", 0x1},
        {&Subscriptions, 0, "  \t+ub\n", 0x5},
        // Unnamed bits survive letter changes, vanish with a lone "+" or "-", stay through "^".
        {&ChannelTypes, 0x80, "+P", 0x81},
        {&ChannelTypes, 0x81, "-P", 0x80},
        {&ChannelTypes, 0x80, "-x", 0x80},
        {&ChannelTypes, 0x80, "+", 0x7F},
        {&ChannelTypes, 0x80, "-", 0},
        {&ChannelTypes, 0x80, "^", 0xFF},
        {&ChannelTypes, 0x85, ".", 0},
        {&BanTypes, 0, "ci", 0x3},
        {&UserRights, 0, ".", 0xFF607},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {:#x} [{}]", c.set->name(), c.start, c.pattern));
        BitFlags before(*c.set, c.start);
        // alter returns a new value on the same table; the value it is called on stays as it was.
        BitFlags after = before.alter(c.pattern);
        EXPECT_EQ(after.value(), c.expected);
        EXPECT_EQ(&after.set(), c.set);
        EXPECT_EQ(before.value(), c.start);
    }
}

// The list form trims white space inside each element, so " - u " acts as "-u", but does no
// quoting or splitting.
TEST(BitFlagsTest, AlterByList) {
    BitFlags s(Subscriptions, 0x17F);
    EXPECT_EQ(s.alter({"-u", "+U"}).value(), 0x1017Eu);
    EXPECT_EQ(s.alter({" - u ", "\t+\tU"}).value(), 0x1017Eu);
    // Elements are not split again: quote characters are letters here.
    EXPECT_THROW((void)s.alter({"'u'"}), ValueError);
    EXPECT_EQ(s.alter(std::vector<std::string>{}).value(), 0x17Fu);
    // A single std::string is taken as a line: "-cb" clears bits 1 and 2 of 0x17F, giving 0x179.
    EXPECT_EQ(s.alter(std::string("-cb")).value(), 0x179u);
}

struct AlterFailure {
    const FlagSet* set;
    std::vector<std::string> list;  // used when line is null
    const char* line;
    const char* message;
};

// Every case fails, so the start value 0x5 never shows; the message names the first element that
// matches no flag, byte for byte as written.
TEST(BitFlagsTest, AlterFailures) {
    const AlterFailure cases[] = {
        {&Subscriptions, {}, "x", "No flag matches x"},
        {&Subscriptions, {}, "+u x", "No flag matches x"},
        {&Subscriptions, {}, "-u-", "No flag matches -"},
        {&Subscriptions, {}, "+\xc3\xa9", "No flag matches \xc3\xa9"},
        {&LogEvents, {}, "+c", "No flag matches c"},
        {&ChannelTypes, {}, "H", "No flag matches H"},
        {&Subscriptions, {""}, nullptr, "Empty bit flag specification element"},
        {&Subscriptions, {"+u", " \t "}, nullptr, "Empty bit flag specification element"},
        {&Subscriptions, {}, "''", "Empty bit flag specification element"},
        {&Subscriptions, {}, "'+u", "No closing quotation"},
        {&Subscriptions, {}, "+u\\", "No escaped character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "(list)");
        BitFlags value(*c.set, 0x5);
        try {
            BitFlags r = c.line ? value.alter(c.line) : value.alter(c.list);
            ADD_FAILURE() << "no error, got " << r.value();
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Text must be one decimal integer, white space around it allowed; values from -2147483648 to
// 4294967295 fit, and a negative one is read as its 32-bit two's complement.
TEST(BitFlagsTest, ConstructionFromNumbersAndText) {
    EXPECT_EQ(UserRights().value(), 0xFF607u);
    EXPECT_EQ(BitFlags(UserRights).value(), 0xFF607u);
    // 1046023 in decimal is 0xFF607, the UserRights default.
    EXPECT_EQ(UserRights("1046023").value(), 0xFF607u);
    EXPECT_EQ(BitFlags(Subscriptions, " 4294967295 ").value(), 0xFFFFFFFFu);
    EXPECT_EQ(BitFlags(Subscriptions, "-1").value(), 0xFFFFFFFFu);  // a signed field's form
    // A number wider than the mask is kept whole; only text output and comm drop the extra bits.
    EXPECT_EQ(BitFlags(ChannelTypes, 0x180).value(), 0x180u);
    for (const char* bad : {"", "abc", "1.5", "0x10", "12 3", "4294967296", "-2147483649"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(BitFlags(UserRights, bad), ValueError);
    }
    try {
        (void)ChannelTypes("x1");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        // The message has Python's int() wording and quotes the text as given.
        EXPECT_EQ(std::string(e.what()), "invalid literal for int() with base 10: 'x1'");
    }
}

// Comparison, hashing, arithmetic and formatting use the integer alone, so values on different
// tables compare equal when their integers match.
TEST(BitFlagsTest, BehavesAsItsInteger) {
    BitFlags a(UserRights, 3), b(ChannelTypes, 3), c(UserRights, 4);
    EXPECT_TRUE(a == b);  // equal integers are equal values
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a < c);
    EXPECT_EQ(a & 2u, 2u);
    EXPECT_EQ(a | c, 7u);
    EXPECT_EQ(a + 1, 4u);
    std::unordered_set<BitFlags> set{a, c};
    EXPECT_EQ(set.count(BitFlags(UserRights, 4)), 1u);
    // Formatting prints the value as unsigned decimal, so bit 31 prints as 2147483648 and not as a
    // negative number.
    EXPECT_EQ(fmt::format("{}", BitFlags(Subscriptions, 0x80000000)), "2147483648");
    EXPECT_EQ(a.str(), "3");
    std::ostringstream os;
    os << c;
    EXPECT_EQ(os.str(), "4");
}

}  // namespace
}  // namespace orvane
