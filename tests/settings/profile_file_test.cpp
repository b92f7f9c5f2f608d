/*
 * Checks the INI reader and writer against real files in a temporary folder. ReadProfileString is
 * held to a table of parsing rules: trimming, outer quotes, case-blind names, the first duplicate
 * winning and any line ending. It also has to convert GBK and UTF-16 files to UTF-8 and cut long
 * values at a character boundary. WriteProfileString must change only the line it needs, follow
 * the file's own line ending, refuse parts it cannot store and leave the file untouched whenever
 * it fails. Further tests cover ProfileDocument on thousands of keys and limit peak memory,
 * measured in forked children.
 */
#include "settings/profile_file.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.h"

namespace tarvelin {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// One read check: the file's bytes, what is asked for and the text expected back. The name labels
// a failure.
struct ReadCase {
    std::string_view name;
    std::string_view content;
    std::string_view section;
    std::string_view key;
    std::string_view defaultValue;
    std::string_view expected;
};

// Each row fixes one parsing rule; together they set the format the reader accepts.
TEST(ReadProfileString, TableOfFiles_ReadsAsThePlatformFunctions) {
    const ReadCase cases[] = {
        {"plain", "[S]\r\nk=v\r\n", "S", "k", "d", "v"},
        {"missing key", "[S]\r\nk=v\r\n", "S", "x", "d", "d"},
        {"missing section", "[S]\r\nk=v\r\n", "T", "k", "d", "d"},
        {"empty value is not the default", "[S]\r\nk=\r\n", "S", "k", "d", ""},
        {"default loses trailing spaces", "[S]\r\n", "S", "k", " 0  ", " 0"},
        {"blanks around everything", "  [S]  \n \t k \t=  v v \t \n", "S", "k", "", "v v"},
        {"first equals splits", "[S]\nk = a=b = c\n", "S", "k", "", "a=b = c"},
        {"double quotes", "[S]\nk=\"abc\"\n", "S", "k", "", "abc"},
        {"single quotes", "[S]\nk='abc'\n", "S", "k", "", "abc"},
        {"only the outer pair", "[S]\nk=\"a\"b\"\n", "S", "k", "", "a\"b"},
        {"quoted blanks stay", "[S]\nk=\" a \"\n", "S", "k", "", " a "},
        {"empty quotes", "[S]\nk=\"\"\n", "S", "k", "d", ""},
        {"lone quote", "[S]\nk=\"\n", "S", "k", "", "\""},
        {"unmatched quotes", "[S]\nk=\"abc'\n", "S", "k", "", "\"abc'"},
        {"leading quote only", "[S]\nk=\"abc\n", "S", "k", "", "\"abc"},
        {"section case", "[Sec]\nk=v\n", "sEC", "k", "", "v"},
        {"key case", "[S]\nKey=v\n", "S", "kEY", "", "v"},
        {"first duplicate key", "[S]\nk=1\nK=2\n", "S", "k", "", "1"},
        {"first duplicate section", "[S]\nk=1\n[s]\nk=2\nj=3\n", "S", "j", "d", "d"},
        {"before any section", "k=v\n[S]\n", "S", "k", "d", "d"},
        {"no comments", "[S]\n;k=v\n", "S", ";k", "", "v"},
        {"hash is no comment", "[S]\nk=v ;x #y\n", "S", "k", "", "v ;x #y"},
        {"key without equals", "[S]\nflag\n", "S", "flag", "d", ""},
        {"empty key name", "[S]\n=v\n", "S", "", "d", "v"},
        {"CR line ends", "[S]\rk=v\rj=w", "S", "j", "", "w"},
        {"mixed line ends", "[A]\r\na=1\n[B]\rb=2\r\n", "B", "b", "", "2"},
        {"no final line end", "[S]\nk=v", "S", "k", "", "v"},
        {"text after header", "[S] trailing\nk=v\n", "S", "k", "", "v"},
        {"brackets inside name", "[[a]b]\nk=v\n", "[a]b", "k", "", "v"},
        {"header without close", "[S]\n[T\nk=v\n", "S", "k", "", "v"},
        {"blanks inside brackets kept", "[ S ]\nk=v\n", " S ", "k", "", "v"},
        {"key argument trimmed", "[S]\nk=v\n", "S", " k ", "", "v"},
        {"next section ends section", "[A]\n[B]\nk=v\n", "A", "k", "d", "d"},
        {"utf-8 text", "[S]\n标题=百度||www.baidu.com\n", "S", "标题", "", "百度||www.baidu.com"},
        {"byte order mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "", "v"},
        {"empty file", "", "S", "k", "d", "d"},
    };
    // A single file is rewritten for each row, so no row sees another row's content.
    TempDir dir;
    for (const ReadCase& c : cases) {
        WriteBytes(dir.File(), c.content);
        EXPECT_EQ(ReadProfileString(dir.File(), c.section, c.key, c.defaultValue), c.expected) << c.name;
    }
}

TEST(ReadProfileString, MissingFile_GivesDefault) {
    TempDir dir;
    EXPECT_EQ(ReadProfileString(dir.File(), "S", "k", "d"), "d");
    // A path inside a missing folder also gives the default, here an empty one.
    EXPECT_EQ(ReadProfileString(dir.Path() / "no" / "such.ini", "S", "k", ""), "");
}

// Values are cut to at most 10,239 bytes, never in the middle of a multi-byte character.
TEST(ReadProfileString, LongValue_IsCutAtCharacterBoundary) {
    TempDir dir;
    struct Case {
        std::string value;
        std::size_t expectedBytes;
    };
    const Case cases[] = {
        {std::string(10239, 'a'), 10239},
        {std::string(10240, 'a'), 10239},
        {std::string(50000, 'a'), 10239},
        // 3413 three-byte characters fill 10,239 bytes exactly; one more does not fit.
        {[] {
             // 3414 three-byte characters make 10,242 bytes, three past the limit.
             std::string s;
             for (int i = 0; i < 3414; ++i) s += "中";
             return s;
         }(),
         10239},
        {"a" +
             [] {
                 std::string s;
                 for (int i = 0; i < 3414; ++i) s += "中";
                 return s;
             }(),
         10237},
    };
    for (const Case& c : cases) {
        WriteBytes(dir.File(), "[S]\nk=" + c.value + "\n");
        const std::string read = ReadProfileString(dir.File(), "S", "k", "");
        EXPECT_EQ(read.size(), c.expectedBytes);
        // The cut value must be a prefix of what was written, not just the right length.
        EXPECT_EQ(read, c.value.substr(0, c.expectedBytes));
    }
}

// Needs the iconv tool on the PATH. An ASSERT stops the test if the re-encoding fails.
TEST(ReadProfileString, LegacyGbkFile_ReadsChineseAsUtf8) {
    TempDir dir;
    const std::filesystem::path utf8 = dir.File("utf8.ini");
    WriteBytes(utf8, "[Internet_Check_Settings_And_URL]\r\nItem_1=百度||www.baidu.com\r\nText_Name=微软雅黑\r\n");
    const std::string command = "iconv -f UTF-8 -t GBK " + utf8.string() + " > " + dir.File().string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Guards against a conversion that silently left the bytes as they were.
    ASSERT_NE(ReadBytes(dir.File()), ReadBytes(utf8));  // really re-encoded

    EXPECT_EQ(ReadProfileString(dir.File(), "Internet_Check_Settings_And_URL", "Item_1", ""), "百度||www.baidu.com");
    EXPECT_EQ(ReadProfileString(dir.File(), "Internet_Check_Settings_And_URL", "Text_Name", ""), "微软雅黑");
}

TEST(ReadProfileString, GbkSecondByteIsBracketOrBar_DoesNotSplitCharacter) {
    // GBK 0xB7 0x5D is U+7A44, whose second byte is ']'; 0xD8 0x7C is U+8C84, whose second byte is '|'.
    TempDir dir;
    WriteBytes(dir.File(), "[S\xB7\x5D]\nk=a\xD8\x7C|b\n");
    // The section is asked for in its UTF-8 spelling. The "miss" default shows when the section
    // header was not matched at all.
    EXPECT_EQ(ReadProfileString(dir.File(), "S\xE7\xA9\x84", "k", "miss"), "a\xE8\xB2\x84|b");
}

// A FIFO with no writer would block a plain open for reading. Both calls have to return at once:
// the read with the default and the write with false.
TEST(ReadProfileString, NotARegularFile_GivesDefaultWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File().c_str(), 0600), 0);
    EXPECT_EQ(ReadProfileString(dir.File(), "S", "k", "d"), "d");
    EXPECT_FALSE(WriteProfileString(dir.File(), "S", "k", "v"));
    std::filesystem::remove(dir.File());
    // The same path as a directory must also be refused for both reading and writing.
    std::filesystem::create_directory(dir.File());
    EXPECT_EQ(ReadProfileString(dir.File(), "S", "k", "d"), "d");
    EXPECT_FALSE(WriteProfileString(dir.File(), "S", "k", "v"));
}

// One write check: the file's bytes before (or no file), the entry to set and the exact bytes
// after.
struct WriteCase {
    std::string_view name;
    std::optional<std::string_view> before;  // nothing: no file
    std::string_view section;
    std::string_view key;
    std::string_view value;
    std::string_view after;
};

// Every row is checked twice: on the exact bytes written, and by reading the value back.
TEST(WriteProfileString, TableOfEdits_ChangesOnlyWhatItMust) {
    const WriteCase cases[] = {
        {"creates file", std::nullopt, "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"replaces in place", "[S]\r\na=1\r\nk=old\r\nb=2\r\n", "S", "k", "new", "[S]\r\na=1\r\nk=new\r\nb=2\r\n"},
        {"keeps stored key spelling", "[S]\r\nKey=old\r\n", "S", "kEY", "new", "[S]\r\nKey=new\r\n"},
        {"replaces first duplicate", "[S]\nk=1\nk=2\n", "S", "k", "3", "[S]\nk=3\nk=2\n"},
        {"replace drops blanks and quotes", "[S]\n  k  =  \"old\"  \n", "S", "k", "v", "[S]\nk=v\n"},
        {"key without equals gets one", "[S]\nflag\n", "S", "flag", "1", "[S]\nflag=1\n"},
        {"adds after last line of section", "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n", "A", "k", "v",
         "[A]\r\na=1\r\nk=v\r\n\r\n[B]\r\nb=2\r\n"},
        {"adds to last section", "[A]\na=1\n[B]\nb=2\n", "B", "k", "v", "[A]\na=1\n[B]\nb=2\nk=v\n"},
        {"adds to empty section", "[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n"},
        {"appends section", "[A]\r\na=1\r\n", "B", "k", "v", "[A]\r\na=1\r\n[B]\r\nk=v\r\n"},
        {"appends section after missing line end", "[A]\na=1", "B", "k", "v", "[A]\na=1\n[B]\nk=v\n"},
        {"adds key after missing line end", "[A]\na=1", "A", "k", "v", "[A]\na=1\nk=v\n"},
        {"new lines follow LF file", "[A]\na=1\n", "A", "k", "v", "[A]\na=1\nk=v\n"},
        {"new lines follow CR file", "[A]\ra=1\r", "A", "k", "v", "[A]\ra=1\rk=v\r"},
        {"other line ends untouched", "x\n[A]\r\na=1\rb=2\n", "A", "a", "9", "x\n[A]\r\na=9\rb=2\n"},
        {"preamble kept", "junk line\r\n[A]\r\n", "A", "k", "v", "junk line\r\n[A]\r\nk=v\r\n"},
        {"preamble only", "junk", "A", "k", "v", "junk\r\n[A]\r\nk=v\r\n"},
        {"empty file", "", "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"empty value", "[A]\na=1\n", "A", "a", "", "[A]\na=\n"},
        {"section case kept", "[Sec]\n", "SEC", "k", "v", "[Sec]\nk=v\n"},
        {"byte order mark kept", "\xEF\xBB\xBF[A]\n", "A", "k", "v", "\xEF\xBB\xBF[A]\nk=v\n"},
        {"whitespace lines kept", "[A]\n  \na=1\n \t \n", "A", "k", "v", "[A]\n  \na=1\nk=v\n \t \n"},
        {"value with equals and quotes", "[A]\n", "A", "k", "\"a=b\"", "[A]\nk=\"a=b\"\n"},
    };
    TempDir dir;
    for (const WriteCase& c : cases) {
        // Removed first, so that rows with no before text start without any file.
        std::filesystem::remove(dir.File());
        if (c.before) WriteBytes(dir.File(), *c.before);
        EXPECT_TRUE(WriteProfileString(dir.File(), c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(ReadBytes(dir.File()), c.after) << c.name;
        // The reader strips the outer quotes of the stored value, so the quoted row reads back as
        // a=b.
        EXPECT_EQ(ReadProfileString(dir.File(), c.section, c.key, "default"),
                  c.value.starts_with('"') ? "a=b" : c.value)
            << c.name;
    }
}

// Refused parts: a line break in any part, '=' or brackets in a key, and bytes that are not valid
// UTF-8 in a section or value.
TEST(WriteProfileString, UnstorableParts_AreRefusedAndFileUntouched) {
    struct Case {
        std::string_view section;
        std::string_view key;
        std::string_view value;
    };
    const Case cases[] = {
        {"S", "k", "two\nlines"}, {"S", "k", "cr\r"}, {"S\n", "k", "v"},           {"S", "k\rx", "v"},
        {"S", "a=b", "v"},        {"S", "[k]", "v"},  {"S", "k", "bad \xFF byte"}, {"S\xC0", "k", "v"},
    };
    TempDir dir;
    const std::string before = "[S]\r\nk=v\r\n";
    for (const Case& c : cases) {
        WriteBytes(dir.File(), before);
        EXPECT_FALSE(WriteProfileString(dir.File(), c.section, c.key, c.value)) << c.key << c.value;
        // A refusal must leave the file byte for byte as it was.
        EXPECT_EQ(ReadBytes(dir.File()), before);
    }
}

// After one write the whole file is UTF-8, including the lines that were not touched.
TEST(WriteProfileString, LegacyGbkFile_BecomesUtf8AndKeepsItsText) {
    TempDir dir;
    const std::filesystem::path utf8 = dir.File("utf8.ini");
    WriteBytes(utf8, "[Internet_Check_Settings_And_URL]\r\nItem_1=百度||www.baidu.com\r\n");
    ASSERT_EQ(std::system(("iconv -f UTF-8 -t GBK " + utf8.string() + " > " + dir.File().string()).c_str()), 0);

    ASSERT_TRUE(WriteProfileString(dir.File(), "Internet_Check_Settings_And_URL", "Item_2", "新浪||sina.com.cn"));
    EXPECT_EQ(ReadBytes(dir.File()),
              "[Internet_Check_Settings_And_URL]\r\nItem_1=百度||www.baidu.com\r\nItem_2=新浪||sina.com.cn\r\n");
}

// Builds a UTF-16LE file with its byte order mark prepended. It must read as UTF-8 and be
// rewritten entirely as UTF-8.
TEST(WriteProfileString, Utf16File_ReadsAndBecomesUtf8) {
    TempDir dir;
    const std::filesystem::path utf8 = dir.File("utf8.ini");
    WriteBytes(utf8, "[S]\r\nk=百度 😀\r\n");
    ASSERT_EQ(std::system(("iconv -f UTF-8 -t UTF-16LE " + utf8.string() + " > " + dir.File("body").string()).c_str()),
              0);
    // The byte order mark is what lets the reader tell UTF-16LE apart from GBK or UTF-8.
    WriteBytes(dir.File(), "\xFF\xFE" + ReadBytes(dir.File("body")));

    EXPECT_EQ(ReadProfileString(dir.File(), "S", "k", ""), "百度 😀");
    ASSERT_TRUE(WriteProfileString(dir.File(), "S", "j", "新"));
    EXPECT_EQ(ReadBytes(dir.File()), "[S]\r\nk=百度 😀\r\nj=新\r\n");
}

TEST(WriteProfileString, RefusedWrite_LeavesFileAndNoTempFiles) {
    TempDir dir;
    const std::string before = "[S]\r\nk=v\r\n";
    WriteBytes(dir.File(), before);
    // A read-only file: the write fails and its content stays as it was.
    std::filesystem::permissions(dir.File(), std::filesystem::perms::owner_read);
    EXPECT_FALSE(WriteProfileString(dir.File(), "S", "k", "new"));
    EXPECT_EQ(ReadBytes(dir.File()), before);
    std::filesystem::permissions(dir.File(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The parent folder is missing, so nothing can be created.
    EXPECT_FALSE(WriteProfileString(dir.Path() / "missing" / "config.ini", "S", "k", "v"));
    // Only config.ini may remain in the folder: neither failed write may leave a temporary behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    if (::geteuid() == 0) return;  // root may create files in a read-only directory
    // Without write permission on the folder, no temporary can be created beside the file, so the
    // replace must fail and keep the old content.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(WriteProfileString(dir.File(), "S", "k", "new"));
    EXPECT_EQ(ReadBytes(dir.File()), before);
}

// The write must go through the symlink to its target and leave the target's permission bits as
// they were.
TEST(WriteProfileString, ExistingFile_KeepsModeAndSymlink) {
    TempDir dir;
    const std::filesystem::path real = dir.File("real.ini");
    WriteBytes(real, "[S]\n");
    std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    std::filesystem::create_symlink(real, dir.File());

    ASSERT_TRUE(WriteProfileString(dir.File(), "S", "k", "v"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File()));
    // The target keeps its LF line ends, and the symlink itself is not replaced by a regular file.
    EXPECT_EQ(ReadBytes(real), "[S]\nk=v\n");
    EXPECT_EQ(
        std::filesystem::status(real).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
}

// A 1 MiB pseudo-random prefix from a fixed seed, so every run writes the same bytes. The top byte
// of each step's state is kept.
TEST(ProfileFile, HugeOrBinaryFile_ReadsDefaultsWithoutCrash) {
    TempDir dir;
    std::string binary;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 1 << 20; ++i) {
        seed = seed * 1664525u + 1013904223u;
        binary += static_cast<char>(seed >> 24);
    }
    // A valid section after the binary noise must still be found and be editable.
    WriteBytes(dir.File(), binary + "\n[S]\nk=v\n");
    EXPECT_EQ(ReadProfileString(dir.File(), "S", "k", "d"), "v");
    EXPECT_TRUE(WriteProfileString(dir.File(), "S", "j", "w"));
    EXPECT_EQ(ReadProfileString(dir.File(), "S", "j", "d"), "w");

    // Over the size limit: not read, and not replaced either.
    std::filesystem::resize_file(dir.File(), kMaxProfileFileBytes + 1);
    EXPECT_EQ(ReadProfileString(dir.File(), "S", "k", "d"), "d");
    EXPECT_FALSE(WriteProfileString(dir.File(), "S", "k", "v"));
    // The size is unchanged, so the refused write did not truncate or replace the file.
    EXPECT_EQ(std::filesystem::file_size(dir.File()), kMaxProfileFileBytes + 1);
}

// 3000 keys followed by the same names in capitals. Every lookup, done in lower case, must reach
// the first spelling and its number, not "later".
TEST(ProfileDocument, ThousandsOfKeysWithDuplicates_EachFindsItsFirstLine) {
    constexpr int kKeys = 3000;
    std::string bytes = "[S]\r\n";
    for (int k = 0; k < kKeys; ++k) bytes += "Key_" + std::to_string(k) + "=" + std::to_string(k) + "\r\n";
    for (int k = 0; k < kKeys; ++k) bytes += "KEY_" + std::to_string(k) + "=later\r\n";
    ProfileDocument document = ProfileDocument::FromBytes(bytes);
    // Section and key are looked up with a different case from the stored one.
    for (int k = 0; k < kKeys; ++k) ASSERT_EQ(document.Find("s", "key_" + std::to_string(k)), std::to_string(k)) << k;
    // One past the last key is absent.
    EXPECT_EQ(document.Find("S", "Key_" + std::to_string(kKeys)), std::nullopt);
    // Set replaces the first matching line whatever its case, and adds a key that does not exist
    // yet.
    ASSERT_TRUE(document.Set("S", "kEy_7", "seven"));
    ASSERT_TRUE(document.Set("S", "new", "n"));
    // Round trip through bytes: the edits survive a new parse.
    const ProfileDocument reread = ProfileDocument::FromBytes(document.ToBytes());
    EXPECT_EQ(reread.Find("S", "Key_7"), "seven");
    // The capitalised duplicate still loses to the first line.
    EXPECT_EQ(reread.Find("S", "KEY_8"), "8");
    EXPECT_EQ(reread.Find("S", "new"), "n");
}

// Resident size of this process, in bytes.
double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    double resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Runs work in a child process and returns how far the child's peak resident size rose above its size at
// the start: the child's own peak, untouched by what this process did before.
template <typename Work>
double PeakGrowthInChild(Work work) {
    // The parent receives the child's figure over the pipe. If the pipe fails, or the child exits
    // without writing, the result is -1.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t child = ::fork();
    // Inside the child: take the resident size as a baseline, run the work, then subtract that
    // baseline from the child's peak.
    if (child == 0) {
        const double before = ResidentBytes();
        work();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // On Linux ru_maxrss is given in KiB, hence the factor of 1024.
        const double growth = static_cast<double>(usage.ru_maxrss) * 1024.0 - before;
        (void)!::write(pipeFds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    // Stays -1 when the child exits early, for example through _exit(1) in the work, so the
    // caller's EXPECT_GT fails.
    double growth = -1;
    (void)!::read(pipeFds[0], &growth, sizeof growth);
    ::waitpid(child, nullptr, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return growth;
}

// A parser that kept an object per line needed 35 to 56 times the size of such files. Reading and saving
// one must stay well below that: the bound leaves room for the sanitizer builds the tests run in, whose
// shadow memory alone can triple a footprint (ThreadSanitizer measured 3x for a read and 6x for a save).
// How close a plain build comes to the goal of 3x is bench/settings_memory_bench.cpp's figure.
TEST(ProfileFile, LargestFileOfOneKindOfLine_ReadAndSavedFarBelowAnObjectPerLine) {
    // The peak may be at most 12 times the file's size, whether reading or saving.
    constexpr double kBound = 12;
    TempDir dir;
    // Blank lines and bare section headers: files made only of the smallest lines of each kind.
    for (const std::string_view line : {std::string_view("\n"), std::string_view("[s]\n")}) {
        // A quarter of the largest file read keeps the test quick; the ratio is what tells the fault.
        const std::size_t lines = kMaxProfileFileBytes / 4 / line.size();
        std::string bytes(line);
        while (bytes.size() * 2 <= lines * line.size()) bytes += bytes;
        while (bytes.size() < lines * line.size()) bytes += line;
        WriteBytes(dir.File(), bytes);
        const auto size = static_cast<double>(bytes.size());
        // Released before forking, so the child does not start with a copy of the file's bytes
        // resident.
        bytes = std::string();

        const double read = PeakGrowthInChild([&dir] {
            const auto document = LoadProfile(dir.File());
            // The read must succeed and find no key k in section s; otherwise the child exits
            // before reporting.
            if (!document || document->Find("s", "k")) ::_exit(1);
        });
        EXPECT_GT(read, 0.0);
        EXPECT_LT(read, kBound * size) << "read, lines of " << line.size() << " bytes";

        // The save appends a new section to a file of the same size, so it has to parse and
        // rewrite all of it.
        const double saved = PeakGrowthInChild([&dir] { WriteProfileString(dir.File(), "t", "k", "v"); });
        EXPECT_GT(saved, 0.0);
        EXPECT_LT(saved, kBound * size) << "save, lines of " << line.size() << " bytes";
        // The saved value reads back, so the save really took place within the bound.
        EXPECT_EQ(ReadProfileString(dir.File(), "t", "k", "d"), "v");
        EXPECT_EQ(std::filesystem::file_size(dir.File()), static_cast<std::uintmax_t>(size) + 8);  // "[t]\r\nk=v\r\n"
    }
}

}  // namespace
}  // namespace tarvelin
