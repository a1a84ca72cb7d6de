/*
 * Checks the general helpers: path expansion, the private temporary folder and file writing,
 * human-readable sizes, strict integer parsing, float formatting, retrying on operating-system
 * errors, platform naming, and UTF-8 length, prefix, repair and cutting. Two tests set HOME or
 * TMPDIR for the whole process and put them back at the end. The UTF-8 helpers count an invalid
 * byte as one character.
 */
#include "support/utils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/errors.h"

namespace orvane {
namespace {

TEST(ExpandPathTest, VariablesThenHome) {
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", "/home/ann", 1);
    ::setenv("ORVANE_T_DIR", "/data", 1);
    ::setenv("ORVANE_T_TILDE", "~", 1);
    ::unsetenv("ORVANE_T_UNSET");
    // Variables are expanded before the tilde: "$ORVANE_T_TILDE/x" becomes "~/x" and then
    // "/home/ann/x". An unset variable, an unclosed brace or a trailing "$" stays as typed. "~" is
    // read only at the start, and ~name is looked up as a user, staying unchanged when no such
    // user exists.
    const std::pair<const char*, const char*> cases[] = {
        {"~", "/home/ann"},
        {"~/docs/*.txt", "/home/ann/docs/*.txt"},
        {"$ORVANE_T_DIR/x", "/data/x"},
        {"${ORVANE_T_DIR}x", "/datax"},
        {"$ORVANE_T_UNSET/x", "$ORVANE_T_UNSET/x"},
        {"${ORVANE_T_DIR", "${ORVANE_T_DIR"},
        {"a$", "a$"},
        {"$ORVANE_T_TILDE/x", "/home/ann/x"},
        {"a/~", "a/~"},
        {"~root/x", "/root/x"},
        {"~no_such_user_here/x", "~no_such_user_here/x"},
    };
    for (const auto& [typed, expanded] : cases) EXPECT_EQ(expandPath(typed), expanded) << typed;
    // HOME is put back only if it was set before the test.
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
}

// Temporary pages live in a folder of this run that no one else can enter, made anew when it went
// away; a file written there never follows a link.
TEST(PrivateFilesTest, FolderOfTheRunAndFilesThatFollowNoLink) {
    // The process id in the name keeps concurrent runs from sharing one base folder.
    const std::string tmp =
        std::filesystem::temp_directory_path() / ("orvane-utils-test-" + std::to_string(::getpid()));
    std::filesystem::create_directory(tmp);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);

    // TMPDIR now points at the test's folder, so the private folder is created inside it.
    const std::string folder = privateTempFolder();
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.rfind(tmp + "/orvane-", 0), 0u) << folder;
    // A second call returns the same folder instead of making a new one.
    EXPECT_EQ(privateTempFolder(), folder);
    std::filesystem::remove_all(folder);
    // Once the folder is gone, the next call creates it again.
    const std::string again = privateTempFolder();
    EXPECT_TRUE(std::filesystem::is_directory(again));

    const std::string page = again + "/page.htm";
    writeWholeFile(page, "first, longer text");
    // The shorter second text replaces the first entirely, so nothing of the longer one remains.
    writeWholeFile(page, "second", true);
    std::ifstream in(page);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    ASSERT_EQ(::symlink(page.c_str(), (again + "/link").c_str()), 0);
    // With the last argument true, writing through a symbolic link fails with OSError.
    EXPECT_THROW(writeWholeFile(again + "/link", "x", true), OSError);
    writeWholeFile(again + "/link", "through the link");  // followed when allowed
    // A missing parent folder is not created, and the write fails with OSError.
    EXPECT_THROW(writeWholeFile(again + "/no/such/folder", "x"), OSError);

    std::filesystem::remove_all(tmp);
    if (oldTmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(HrsizeTest, Sizes) {
    constexpr long long KB = 1024, TB = KB * KB * KB * KB;
    // Sizes up to 1024 stay in bytes. Larger ones are divided by 1024 until they are 1024 or less,
    // up to tb, and shown with two decimals: 1536 / 1024 = 1.5 gives "1.50 kb", and 1048576 is
    // exactly 1024 kb. Negative sizes stay in bytes.
    const std::pair<long long, const char*> cases[] = {
        {0, "   0 bytes"},           {1, "   1 bytes"},
        {1024, "1024 bytes"},        {1025, "   1.00 kb"},
        {1536, "   1.50 kb"},        {1048576, "1024.00 kb"},
        {1048577, "   1.00 mb"},     {5 * KB * KB * KB, "   5.00 gb"},
        {-5, "  -5 bytes"},          {-5000, "-5000 bytes"},
        {2 * TB * KB, "2048.00 tb"}, {1023 * TB, "1023.00 tb"},
        {20000 * TB, "20000.00 tb"},
    };
    for (const auto& [size, text] : cases) {
        SCOPED_TRACE(size);
        EXPECT_EQ(hrsize(size), text);
        // Below 1024 tb every non-negative size fills exactly ten characters; "20000.00 tb" has
        // eleven, hence the bound.
        if (size >= 0 && size < 1024 * TB) {
            EXPECT_EQ(hrsize(size).size(), 10u);
        }
    }
}

TEST(HrsizeTest, DecimalText) {
    // The text form trims spaces and throws ValueError on anything that is not a decimal integer,
    // including the empty string.
    EXPECT_EQ(hrsize(std::string_view("2048")), "   2.00 kb");
    EXPECT_EQ(hrsize(std::string_view(" -5 ")), "  -5 bytes");
    EXPECT_THROW(hrsize(std::string_view("12kb")), ValueError);
    EXPECT_THROW(hrsize(std::string_view("")), ValueError);
}

TEST(ParseIntTest, AcceptsDecimalIntegersOnly) {
    // Surrounding whitespace, a sign and single underscores between digits are accepted. The
    // minimum is written as -9223372036854775807LL - 1 because 9223372036854775808 alone does not
    // fit in long long.
    const std::pair<const char*, long long> good[] = {
        {"0", 0},
        {"42", 42},
        {" 7\n", 7},
        {"+5", 5},
        {"-5", -5},
        {"007", 7},
        {"1_000", 1000},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", -9223372036854775807LL - 1},
    };
    for (const auto& [text, value] : good) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseInt(text), value);
    }
    // Values one past either end of the long long range are refused rather than wrapped, and so
    // are underscores at the edges or doubled ones.
    for (const char* bad : {"", " ", "-", "+-1", "1.0", "0x10", "1e3", "_1", "1_", "1__0", "12 3", "abc",
                            "9223372036854775808", "-9223372036854775809"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseInt(bad), ValueError);
    }
}

TEST(FloatReprTest, ShortestRoundTripForm) {
    // Each result is the shortest form that reads back as the same double. Whole numbers keep
    // ".0", and exponent form begins at 1e16 and below 1e-4, with at least two exponent digits.
    const std::pair<double, const char*> cases[] = {
        {1.5, "1.5"},       {2.0, "2.0"},
        {-0.0, "-0.0"},     {0.1 + 0.2, "0.30000000000000004"},
        {1e16, "1e+16"},    {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"},
        {1.0 / 0.0, "inf"}, {-1.0 / 0.0, "-inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(floatRepr(value), text);
}

TEST(CallWithRetryTest, RetriesOperatingSystemErrors) {
    std::ostringstream out;
    int calls = 0;
    // OSError is retried. Each retry writes "Retrying, attempt #N", starting at 2, and the value
    // of the call that succeeds comes back inside the optional.
    auto r = callWithRetry(
        [&] {
            if (++calls < 3) throw OSError("fork failed");
            return 42;
        },
        out);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 42);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(out.str(), "Retrying, attempt #2\nRetrying, attempt #3\n");
}

TEST(CallWithRetryTest, GivesUpAfterFiftyAttempts) {
    std::ostringstream out;
    int calls = 0;
    // std::system_error is retried too; after the 50th failing call the result is empty and "Retry
    // count exceeded." ends the output.
    auto r = callWithRetry(
        [&]() -> std::string {
            ++calls;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        },
        out);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(calls, 50);
    std::string expected;
    for (int i = 2; i <= 50; ++i) expected += "Retrying, attempt #" + std::to_string(i) + "\n";
    EXPECT_EQ(out.str(), expected + "Retry count exceeded.\n");
}

TEST(CallWithRetryTest, OtherFailuresPassAtOnce) {
    std::ostringstream out;
    int calls = 0;
    // Other exceptions pass through at once, and nothing is written.
    EXPECT_THROW(callWithRetry(
                     [&] {
                         ++calls;
                         throw ValueError("bad");
                         return 0;
                     },
                     out),
                 ValueError);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.str(), "");

    int voidCalls = 0;
    // For a callable that returns nothing, the result converts to true on success.
    EXPECT_TRUE(callWithRetry(
        [&] {
            if (++voidCalls == 1) throw OSError("busy");
        },
        out));
    // The same stream is reused; the ValueError case wrote nothing to it, so this single retry
    // line is all it holds.
    EXPECT_EQ(out.str(), "Retrying, attempt #2\n");
}

TEST(PlatformTest, NamesThePlatform) {
    const struct {
        const char* sysname;
        const char* release;
        bool windowsFolder;
        const char* expected;
    } cases[] = {
        {"Linux", "6.1.0-18-amd64", false, "linux"},
        {"Linux", "5.15.90.1-microsoft-standard-WSL2", true, "wsl"},
        {"Darwin", "23.1.0", false, "darwin"},
        {"Darwin", "23.1.0", true, "darwin"},
        {"FreeBSD", "14.0-RELEASE", false, "freebsd14"},
        {"CYGWIN_NT-10.0-19045", "3.4.9-1.x86_64", false, "cygwin"},
        {"SunOS", "5.11", false, "sunos5"},
    };
    // Darwin ignores the Windows-folder flag, while Linux with it set reports wsl. FreeBSD and
    // SunOS add the release's major number to the lowercased name, and the CYGWIN name becomes
    // cygwin.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sysname);
        EXPECT_EQ(platformFromUname(c.sysname, c.release, c.windowsFolder), c.expected);
    }
#ifdef __linux__
    // On a host with that folder, platform() would report wsl, so the check is skipped there.
    if (std::filesystem::exists("/mnt/c/Windows")) GTEST_SKIP() << "running under Windows";
    EXPECT_EQ(platform(), "linux");
#endif
}

TEST(Utf8Test, LengthAndPrefixCountCharacters) {
    const struct {
        const char* text;
        std::size_t length;
    } lengths[] = {
        {"", 0},
        {"abc", 3},
        {"h\xc3\xa9", 2},
        {"\xe6\x97\xa5\xe6\x9c\xac", 2},
        {"\xf0\x9f\x98\x80", 1},
        {"\xff", 1},
        {"a\xc3", 2},             // cut sequence
        {"\xed\xa0\x80", 3},      // surrogate: three stray bytes
        {"\xc0\xaf", 2},          // overlong
        {"\xf4\x90\x80\x80", 4},  // above U+10FFFF
    };
    // Each invalid byte counts as one character, so a surrogate encoded in three bytes counts as
    // 3.
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8Length(c.text), c.length);
    }
    // utf8Prefix keeps whole characters by count. Asking for more characters than there are
    // returns the whole text, and a lone lead byte counts as one character.
    EXPECT_EQ(utf8Prefix("h\xc3\xa9llo", 2), "h\xc3\xa9");
    EXPECT_EQ(utf8Prefix("\xe6\x97\xa5\xe6\x9c\xac", 1), "\xe6\x97\xa5");
    EXPECT_EQ(utf8Prefix("\xf0\x9f\x98\x80x", 1), "\xf0\x9f\x98\x80");
    EXPECT_EQ(utf8Prefix("ab", 5), "ab");
    EXPECT_EQ(utf8Prefix("ab", 0), "");
    EXPECT_EQ(utf8Prefix("\xc3", 1), "\xc3");
}

TEST(Utf8Test, RepairAndValidity) {
    const std::string good = "h\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80";
    EXPECT_TRUE(isValidUtf8(good));
    EXPECT_EQ(utf8Repair(good), good);
    EXPECT_TRUE(isValidUtf8(""));
    for (const char* bad : {"a\xff"
                            "b",
                            "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isValidUtf8(bad));
        std::string fixed = utf8Repair(bad);
        EXPECT_TRUE(isValidUtf8(fixed));
        // Each repaired string must contain U+FFFD in its UTF-8 form.
        EXPECT_NE(fixed.find("\xef\xbf\xbd"), std::string::npos);
    }
    EXPECT_EQ(utf8Repair("a\xff"
                         "b"),
              "a\xef\xbf\xbd"
              "b");
}

TEST(Utf8Test, CutsNeverEndInsideACharacter) {
    const std::string euro = "\xe2\x82\xac";  // three bytes
    // utf8Cut gives the largest byte count, no more than maxBytes, that ends between characters.
    // For "a" followed by the three-byte euro sign with a limit of 3, the euro would end at byte
    // 4, so the cut is 1.
    struct Case {
        std::string text;
        std::size_t maxBytes, cut;
    } cases[] = {
        {"abc", 5, 3},
        {"abc", 2, 2},
        {"a" + euro, 3, 1},
        {"a" + euro, 4, 4},
        {"a" + euro + "b", 4, 4},
        {euro, 2, 0},
        {"a\x80\x80\x80\x80\x80"
         "b",
         3, 3},  // stray continuation bytes cut anywhere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " at " + std::to_string(c.maxBytes));
        EXPECT_EQ(utf8Cut(c.text, c.maxBytes), c.cut);
    }
    // The invalid byte becomes U+FFFD, and the euro sign, which would not fit whole in 4 bytes, is
    // left out.
    EXPECT_EQ(utf8Start("a\xff" + euro, 4), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace orvane
