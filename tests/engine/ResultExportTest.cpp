// An export must read back to exactly what the lists hold: every path to its bytes (through the
// documented escape), every size and time, with readers written here from the formats' rules
// rather than from the writer. Writing to a file must never leave a half file or a stray
// temporary one behind, whatever fails.
#include "engine/ResultExport.h"
#include "engine/ResultStore.h"
#include "platform/FileActions.h"
#include "platform/Text.h"
#include "support/FileContent.h"
#include "support/StoreEntries.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

namespace {

/// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Readers, from the rules of the formats -------------------------------------------------

/// RFC 4180, strictly: records end with CR LF, a quoted field doubles its quotes and nothing
/// follows its closing quote, an unquoted field holds no quote, CR or LF. nullopt when the text
/// breaks a rule.
std::optional<std::vector<std::vector<std::string>>> ParseCsv(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    std::size_t i = 0;
    while (i < text.size()) {
        std::vector<std::string> record;
        for (;;) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= text.size())
                        return std::nullopt; // unterminated quote
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += text[i++];
                }
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\r') {
                    if (text[i] == '"' || text[i] == '\n')
                        return std::nullopt;
                    field += text[i++];
                }
            }
            record.push_back(field);
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (text.substr(i, 2) != "\r\n")
                return std::nullopt; // a record must end with CR LF
            i += 2;
            break;
        }
        records.push_back(record);
    }
    return records;
}

/// The reverse of the path escape: "\\" is a backslash, "\xHH" the byte HH; any other backslash
/// is an error (nullopt).
std::optional<std::string> UnescapePath(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
                   hex(text[i + 3]) >= 0) {
            bytes += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

/// A JSON value as far as the exports need: objects, arrays, strings, non-negative integers,
/// true, null.
struct CJson {
    enum class EKind { Null, True, Number, String, Array, Object } kind = EKind::Null;
    std::uint64_t nNumber = 0;
    std::string strText;
    std::vector<CJson> items;
    std::vector<std::pair<std::string, CJson>> members;

    /// The member of an object; a null value when it has none (the test then fails on kind).
    [[nodiscard]] const CJson& operator[](std::string_view key) const {
        static const CJson none;
        for (const auto& [name, value] : members)
            if (name == key)
                return value;
        return none;
    }
};

/// RFC 8259 for the subset above, strictly: a string's raw bytes must be valid UTF-8 with no
/// control character, escapes are only the JSON ones, and \u escapes must form whole code points
/// (a lone surrogate would stand for no text). `m_strError` tells where parsing stopped.
class CJsonReader {
public:
    explicit CJsonReader(std::string_view text) : m_text(text) {}

    std::optional<CJson> Document() {
        auto value = Value();
        SkipBlanks();
        if (value && m_i != m_text.size())
            return Fail("text after the value");
        return value;
    }

    std::string m_strError;

private:
    std::nullopt_t Fail(const std::string& why) {
        if (m_strError.empty())
            m_strError = why + " at offset " + std::to_string(m_i);
        return std::nullopt;
    }
    void SkipBlanks() {
        while (m_i < m_text.size() && (m_text[m_i] == ' ' || m_text[m_i] == '\n' ||
                                       m_text[m_i] == '\r' || m_text[m_i] == '\t'))
            ++m_i;
    }
    bool Take(char c) {
        SkipBlanks();
        if (m_i < m_text.size() && m_text[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }

    std::optional<CJson> Value() {
        SkipBlanks();
        if (m_i >= m_text.size())
            return Fail("end of text");
        const char c = m_text[m_i];
        CJson value;
        if (c == '{') {
            ++m_i;
            value.kind = CJson::EKind::Object;
            if (Take('}'))
                return value;
            do {
                SkipBlanks();
                auto key = String();
                if (!key)
                    return std::nullopt;
                if (!Take(':'))
                    return Fail("no colon");
                auto member = Value();
                if (!member)
                    return std::nullopt;
                value.members.emplace_back(std::move(*key), std::move(*member));
            } while (Take(','));
            if (!Take('}'))
                return Fail("unclosed object");
            return value;
        }
        if (c == '[') {
            ++m_i;
            value.kind = CJson::EKind::Array;
            if (Take(']'))
                return value;
            do {
                auto item = Value();
                if (!item)
                    return std::nullopt;
                value.items.push_back(std::move(*item));
            } while (Take(','));
            if (!Take(']'))
                return Fail("unclosed array");
            return value;
        }
        if (c == '"') {
            auto text = String();
            if (!text)
                return std::nullopt;
            value.kind = CJson::EKind::String;
            value.strText = std::move(*text);
            return value;
        }
        if (m_text.substr(m_i, 4) == "null") {
            m_i += 4;
            return value;
        }
        if (m_text.substr(m_i, 4) == "true") {
            m_i += 4;
            value.kind = CJson::EKind::True;
            return value;
        }
        if (c >= '0' && c <= '9') {
            if (c == '0' && m_i + 1 < m_text.size() && m_text[m_i + 1] >= '0' &&
                m_text[m_i + 1] <= '9')
                return Fail("leading zero");
            value.kind = CJson::EKind::Number;
            while (m_i < m_text.size() && m_text[m_i] >= '0' && m_text[m_i] <= '9') {
                const auto digit = static_cast<std::uint64_t>(m_text[m_i++] - '0');
                if (value.nNumber > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                    return Fail("number beyond 64 bits");
                value.nNumber = value.nNumber * 10 + digit;
            }
            return value;
        }
        return Fail("unexpected character");
    }

    std::optional<std::string> String() {
        if (m_i >= m_text.size() || m_text[m_i] != '"')
            return Fail("no string");
        const std::size_t nStart = ++m_i;
        std::string text;
        for (;;) {
            if (m_i >= m_text.size())
                return Fail("unterminated string");
            const auto c = static_cast<unsigned char>(m_text[m_i]);
            if (c == '"')
                break;
            if (c < 0x20)
                return Fail("raw control character in a string");
            if (c != '\\') {
                text += static_cast<char>(c);
                ++m_i;
                continue;
            }
            if (m_i + 1 >= m_text.size())
                return Fail("cut escape");
            const char e = m_text[m_i + 1];
            m_i += 2;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                text += e;
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'u': {
                auto cp = Hex4();
                if (!cp)
                    return std::nullopt;
                if (*cp >= 0xDC00 && *cp <= 0xDFFF)
                    return Fail("lone low surrogate");
                if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                    if (m_text.substr(m_i, 2) != "\\u")
                        return Fail("lone high surrogate");
                    m_i += 2;
                    auto low = Hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return Fail("lone high surrogate");
                    *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                }
                AppendUtf8(*cp, text);
                break;
            }
            default:
                return Fail("unknown escape");
            }
        }
        if (!IsValidUtf8(m_text.substr(nStart, m_i - nStart)))
            return Fail("string that is not UTF-8");
        ++m_i;
        return text;
    }

    std::optional<std::uint32_t> Hex4() {
        if (m_i + 4 > m_text.size())
            return Fail("cut \\u escape");
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = m_text[m_i++];
            n <<= 4;
            if (c >= '0' && c <= '9')
                n |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                n |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                n |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return Fail("bad \\u escape");
        }
        return n;
    }

    static void AppendUtf8(std::uint32_t cp, std::string& out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string_view m_text;
    std::size_t m_i = 0;
};

// ---- Fixtures ---------------------------------------------------------------------------------

/// Paths that break naive writers and readers, each named for what it shows.
struct CAwkwardPath {
    const char* szWhat;
    std::string strPath;
};

const std::vector<CAwkwardPath>& AwkwardPaths() {
    static const std::vector<CAwkwardPath> paths = {
        {"plain", "/data/report.txt"},
        {"comma", "/data/a,b.txt"},
        {"quote", "/data/say \"hi\".txt"},
        {"quote only", "/data/\""},
        {"CR", "/data/a\rb"},
        {"LF", "/data/a\nb"},
        {"CR LF", "/data/a\r\nb"},
        {"tab", "/data/a\tb"},
        {"other controls", "/data/\x01\x1f\x7f"},
        {"leading blank", " /data/lead"},
        {"trailing blank", "/data/trail "},
        {"trailing tab", "/data/trail\t"},
        {"empty name part", "/data//twice/"},
        {"backslash", "/data/back\\slash"},
        {"text that looks like an escape", "/data/\\x41\\\\"},
        {"valid UTF-8", "/data/\xc3\x84pfel \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        {"invalid bytes", "/data/bad\xff\xfe.bin"},
        {"cut sequence at the end", "/data/cut\xc3"},
        {"cut sequence before ASCII", "/data/cut\xe2\x82x"},
        {"overlong slash", "/data/\xc0\xaf"},
        {"surrogate", "/data/\xed\xa0\x80"},
        {"beyond U+10FFFF", "/data/\xf4\x90\x80\x80"},
        {"line separator", "/data/line\xe2\x80\xa8sep"},
        {"NUL", std::string("/data/nul\0byte", 14)},
    };
    return paths;
}

CFileEntry Entry(std::string path, std::uint64_t nSize, std::int64_t timeModified) {
    CFileEntry entry;
    entry.m_strPath = std::move(path);
    entry.m_nSize = nSize;
    entry.m_timeModified = timeModified;
    return entry;
}

/// Sets the time zone for one test and restores the one before it.
class CTimeZone {
public:
    explicit CTimeZone(const char* szZone) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", szZone, 1);
        tzset();
    }
    ~CTimeZone() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    CTimeZone(const CTimeZone&) = delete;
    CTimeZone& operator=(const CTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

/// Pairs of every awkward path as source with itself plus "~" as target, sizes and times that
/// differ per row.
struct CPairFixture {
    std::vector<CFileEntry> sources;
    std::vector<CFileEntry> targets;
    std::vector<CExportPair> pairs;

    CPairFixture() {
        const auto& paths = AwkwardPaths();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto n = static_cast<std::int64_t>(i);
            sources.push_back(Entry(paths[i].strPath, 5ULL << 30, 1714563900 + n));
            targets.push_back(Entry(paths[i].strPath + "~", i, 1714563900 - 3600 * n));
        }
        for (std::size_t i = 0; i < paths.size(); ++i)
            pairs.push_back({&sources[i], &targets[i]});
    }
};

} // namespace

// ---- The escape rule and CSV quoting, exactly ------------------------------------------------

TEST(ResultExport, CsvFieldsFollowTheDocumentedEscapeAndQuoting) {
    // The exact text matters: the help page states this rule for scripts that reverse it.
    struct CRow {
        const char* szWhat;
        std::string strPath;
        std::string strField;
    } rows[] = {
        {"plain", "/a/b.txt", "/a/b.txt"},
        {"backslash doubled", "/a\\b", "/a\\\\b"},
        {"invalid byte as \\xHH", "/a\xff", "/a\\xff"},
        {"valid UTF-8 kept", "/\xc3\xa4", "/\xc3\xa4"},
        {"overlong bytes each escaped", "/\xc0\xaf", "/\\xc0\\xaf"},
        {"surrogate bytes each escaped", "/\xed\xa0\x80", "/\\xed\\xa0\\x80"},
        {"cut sequence escaped, next byte kept", "/\xe2\x82x", "/\\xe2\\x82x"},
        {"comma quoted", "/a,b", "\"/a,b\""},
        {"quote doubled", "/q\"", "\"/q\"\"\""},
        {"LF quoted raw", "/a\nb", "\"/a\nb\""},
        {"leading blank quoted", " /a", "\" /a\""},
        {"tab inside not quoted", "/a\tb", "/a\tb"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.szWhat);
        const CFileEntry file = Entry(row.strPath, 1, 0);
        const CFileEntry* files[] = {&file};
        std::string out, strError;
        ASSERT_TRUE(ExportFiles(files, EExportFormat::Csv, out, strError)) << strError;
        const std::string header = "path,size,modified\r\n";
        ASSERT_EQ(out.substr(0, header.size()), header);
        const std::string record = out.substr(header.size());
        EXPECT_EQ(record.substr(0, record.find(",1,")), row.strField);
    }
}

// ---- Read back ---------------------------------------------------------------------------------

TEST(ResultExport, CsvPairsReadBackToTheExactBytesSizesAndTimes) {
    const CTimeZone zone("UTC0");
    const CPairFixture fixture;
    std::string out, strError;
    ASSERT_TRUE(ExportPairs(fixture.pairs, EExportFormat::Csv, out, strError)) << strError;
    ASSERT_TRUE(IsValidUtf8(out));
    const auto records = ParseCsv(out);
    ASSERT_TRUE(records) << "not RFC 4180 with CR LF";
    ASSERT_EQ(records->size(), fixture.pairs.size() + 1);
    EXPECT_EQ((*records)[0],
              (std::vector<std::string>{"source_path", "source_size", "source_modified",
                                        "target_path", "target_size", "target_modified"}));
    for (std::size_t i = 0; i < fixture.pairs.size(); ++i) {
        SCOPED_TRACE(AwkwardPaths()[i].szWhat);
        const auto& record = (*records)[i + 1];
        ASSERT_EQ(record.size(), 6U);
        EXPECT_EQ(UnescapePath(record[0]), fixture.sources[i].m_strPath);
        EXPECT_EQ(record[1], "5368709120");
        EXPECT_EQ(UnescapePath(record[3]), fixture.targets[i].m_strPath);
        EXPECT_EQ(record[4], std::to_string(i));
        // The times are checked in full by their own test; here that they are in their column.
        EXPECT_EQ(record[2].substr(0, 11), "2024-05-01T");
        EXPECT_EQ(record[5].substr(record[5].size() - 6), "+00:00");
    }
}

TEST(ResultExport, JsonPairsAreValidUtf8AndReadBackToTheExactBytes) {
    const CTimeZone zone("UTC0");
    const CPairFixture fixture;
    std::string out, strError;
    ASSERT_TRUE(ExportPairs(fixture.pairs, EExportFormat::Json, out, strError)) << strError;
    CJsonReader reader(out);
    const auto document = reader.Document();
    ASSERT_TRUE(document) << reader.m_strError;
    ASSERT_EQ(document->members.size(), 1U);
    const CJson& pairs = (*document)["pairs"];
    ASSERT_EQ(pairs.kind, CJson::EKind::Array);
    ASSERT_EQ(pairs.items.size(), fixture.pairs.size());
    for (std::size_t i = 0; i < fixture.pairs.size(); ++i) {
        SCOPED_TRACE(AwkwardPaths()[i].szWhat);
        const CJson& pair = pairs.items[i];
        ASSERT_EQ(pair.members.size(), 2U);
        for (const auto& [szSide, pEntry] :
             {std::pair{"source", &fixture.sources[i]}, std::pair{"target", &fixture.targets[i]}}) {
            SCOPED_TRACE(szSide);
            const CJson& file = pair[szSide];
            ASSERT_EQ(file.members.size(), 3U);
            ASSERT_EQ(file["path"].kind, CJson::EKind::String);
            EXPECT_EQ(UnescapePath(file["path"].strText), pEntry->m_strPath);
            ASSERT_EQ(file["size"].kind, CJson::EKind::Number);
            EXPECT_EQ(file["size"].nNumber, pEntry->m_nSize);
            ASSERT_EQ(file["modified"].kind, CJson::EKind::String);
        }
    }
}

TEST(ResultExport, EscapedPathIsTheSameTextInCsvAndJson) {
    // One rule for both formats: a script may read either and reverse the same escape.
    const CFileEntry file = Entry("/x\\y\xff,\"z\n", 3, 0);
    const CFileEntry* files[] = {&file};
    std::string csv, json, strError;
    ASSERT_TRUE(ExportFiles(files, EExportFormat::Csv, csv, strError)) << strError;
    ASSERT_TRUE(ExportFiles(files, EExportFormat::Json, json, strError)) << strError;
    const auto records = ParseCsv(csv);
    ASSERT_TRUE(records);
    CJsonReader reader(json);
    const auto document = reader.Document();
    ASSERT_TRUE(document) << reader.m_strError;
    const CJson& unmatched = (*document)["unmatched"];
    ASSERT_EQ(unmatched.items.size(), 1U);
    EXPECT_EQ(unmatched.items[0]["path"].strText, (*records)[1][0]);
    EXPECT_EQ((*records)[1][0], "/x\\\\y\\xff,\"z\n");
}

TEST(ResultExport, UnmatchedFilesInBothFormats) {
    const CTimeZone zone("UTC0");
    const CFileEntry big = Entry("/u/big", 5ULL << 30, 0);
    const CFileEntry largest = Entry("/u/largest", std::numeric_limits<std::uint64_t>::max(), -1);
    const CFileEntry empty = Entry("/u/empty, file", 0, 86400);
    const CFileEntry* files[] = {&big, &largest, &empty};

    std::string csv, strError;
    ASSERT_TRUE(ExportFiles(files, EExportFormat::Csv, csv, strError)) << strError;
    const auto records = ParseCsv(csv);
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, (std::vector<std::vector<std::string>>{
                            {"path", "size", "modified"},
                            {"/u/big", "5368709120", "1970-01-01T00:00:00+00:00"},
                            {"/u/largest", "18446744073709551615", "1969-12-31T23:59:59+00:00"},
                            {"/u/empty, file", "0", "1970-01-02T00:00:00+00:00"}}));

    std::string json;
    ASSERT_TRUE(ExportFiles(files, EExportFormat::Json, json, strError)) << strError;
    CJsonReader reader(json);
    const auto document = reader.Document();
    ASSERT_TRUE(document) << reader.m_strError;
    const CJson& unmatched = (*document)["unmatched"];
    ASSERT_EQ(unmatched.items.size(), 3U);
    EXPECT_EQ(unmatched.items[0]["size"].nNumber, 5ULL << 30);
    EXPECT_EQ(unmatched.items[1]["size"].nNumber, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(unmatched.items[1]["modified"].strText, "1969-12-31T23:59:59+00:00");
    EXPECT_EQ(unmatched.items[2]["path"].strText, "/u/empty, file");
}

TEST(ResultExport, EmptyListsGiveAHeaderOrAnEmptyArray) {
    std::string out, strError;
    ASSERT_TRUE(ExportPairs({}, EExportFormat::Csv, out, strError));
    EXPECT_EQ(out, "source_path,source_size,source_modified,target_path,target_size,"
                   "target_modified\r\n");
    for (const bool bPairs : {true, false}) {
        SCOPED_TRACE(bPairs ? "pairs" : "unmatched");
        ASSERT_TRUE(bPairs ? ExportPairs({}, EExportFormat::Json, out, strError)
                           : ExportFiles({}, EExportFormat::Json, out, strError));
        CJsonReader reader(out);
        const auto document = reader.Document();
        ASSERT_TRUE(document) << reader.m_strError;
        const CJson& list = (*document)[bPairs ? "pairs" : "unmatched"];
        EXPECT_EQ(list.kind, CJson::EKind::Array);
        EXPECT_TRUE(list.items.empty());
    }
}

// Incomplete results say so in both formats, to a reader of each: a column of its own in CSV
// (in the header too, for a list without records), a member in JSON; whole results say
// nothing, and the records read the same either way.
TEST(ResultExport, IncompleteResultsSaySoInBothFormats) {
    const CTimeZone zone("UTC0");
    const CFileEntry source = Entry("/s/a", 1, 0);
    const CFileEntry target = Entry("/t/a", 1, 0);
    const CExportPair pair{&source, &target};
    const CFileEntry* files[] = {&source};
    const std::vector<std::string> pairHeader = {"source_path", "source_size", "source_modified",
                                                 "target_path", "target_size", "target_modified"};
    const std::vector<std::string> pairRecord = {"/s/a", "1", "1970-01-01T00:00:00+00:00",
                                                 "/t/a", "1", "1970-01-01T00:00:00+00:00"};
    const std::vector<std::string> fileHeader = {"path", "size", "modified"};
    const std::vector<std::string> fileRecord = {"/s/a", "1", "1970-01-01T00:00:00+00:00"};
    const auto with = [](std::vector<std::string> fields, bool bIncomplete, const char* pszLast) {
        if (bIncomplete)
            fields.emplace_back(pszLast);
        return fields;
    };
    for (const bool bPairs : {true, false}) {
        for (const bool bIncomplete : {false, true}) {
            for (const bool bEmpty : {false, true}) {
                SCOPED_TRACE(std::string(bPairs ? "pairs" : "files") +
                             (bIncomplete ? ", incomplete" : ", whole") +
                             (bEmpty ? ", no records" : ""));
                const std::span<const CExportPair> pairs(&pair, bEmpty ? 0 : 1);
                const std::span<const CFileEntry* const> list(files, bEmpty ? 0 : 1);
                const auto write = [&](EExportFormat format, std::string& out) {
                    std::string strError;
                    return bPairs ? ExportPairs(pairs, format, out, strError, bIncomplete)
                                  : ExportFiles(list, format, out, strError, bIncomplete);
                };
                std::string csv;
                ASSERT_TRUE(write(EExportFormat::Csv, csv));
                const auto records = ParseCsv(csv);
                ASSERT_TRUE(records);
                std::vector<std::vector<std::string>> expected = {
                    with(bPairs ? pairHeader : fileHeader, bIncomplete, "incomplete")};
                if (!bEmpty)
                    expected.push_back(with(bPairs ? pairRecord : fileRecord, bIncomplete, "true"));
                EXPECT_EQ(*records, expected);

                std::string json;
                ASSERT_TRUE(write(EExportFormat::Json, json));
                CJsonReader reader(json);
                const auto document = reader.Document();
                ASSERT_TRUE(document) << reader.m_strError;
                EXPECT_EQ((*document)["incomplete"].kind,
                          bIncomplete ? CJson::EKind::True : CJson::EKind::Null);
                EXPECT_EQ((*document)[bPairs ? "pairs" : "unmatched"].items.size(),
                          bEmpty ? 0U : 1U);
            }
        }
    }
    // A file says it as the text does.
    CTempTree tree;
    std::string strError;
    const std::string path = tree.Path("incomplete.json");
    ASSERT_TRUE(ExportPairsToFile(path, {&pair, 1}, EExportFormat::Json, EExistingFile::Keep,
                                  strError, true))
        << strError;
    EXPECT_EQ(TovTest::Content(path).rfind("{\"incomplete\":true,", 0), 0U);
}

TEST(ResultExport, TimesAreLocalWithTheirOffset) {
    // 1714563900 is 2024-05-01 11:45:00 UTC; 1704110400 is 2024-01-01 12:00:00 UTC.
    struct CRow {
        const char* szWhat;
        const char* szZone;
        std::int64_t time;
        const char* szCsv;  // the CSV field
        const char* szJson; // the JSON value as written
    } rows[] = {
        {"UTC", "UTC0", 1714563900, "2024-05-01T11:45:00+00:00", "\"2024-05-01T11:45:00+00:00\""},
        {"summer time", "CET-1CEST,M3.5.0,M10.5.0/3", 1714563900, "2024-05-01T13:45:00+02:00",
         "\"2024-05-01T13:45:00+02:00\""},
        {"winter time", "CET-1CEST,M3.5.0,M10.5.0/3", 1704110400, "2024-01-01T13:00:00+01:00",
         "\"2024-01-01T13:00:00+01:00\""},
        {"west of UTC, half hours", "<-0330>3:30", 1704110400, "2024-01-01T08:30:00-03:30",
         "\"2024-01-01T08:30:00-03:30\""},
        {"date changes with the offset", "<+1345>-13:45", 1704110400, "2024-01-02T01:45:00+13:45",
         "\"2024-01-02T01:45:00+13:45\""},
        {"before 1970", "UTC0", -86400 * 365, "1969-01-01T00:00:00+00:00",
         "\"1969-01-01T00:00:00+00:00\""},
        {"offset in seconds given in UTC", "<LMT>-0:19:32", 0, "1970-01-01T00:00:00Z",
         "\"1970-01-01T00:00:00Z\""},
        {"beyond year 9999", "UTC0", 253402300800, "", "null"},
        {"far beyond any date", "UTC0", std::numeric_limits<std::int64_t>::max(), "", "null"},
        {"before year 0", "UTC0", -62167219201, "", "null"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.szWhat);
        const CTimeZone zone(row.szZone);
        const CFileEntry file = Entry("/t", 1, row.time);
        const CFileEntry* files[] = {&file};
        std::string csv, json, strError;
        ASSERT_TRUE(ExportFiles(files, EExportFormat::Csv, csv, strError)) << strError;
        ASSERT_TRUE(ExportFiles(files, EExportFormat::Json, json, strError)) << strError;
        EXPECT_EQ(csv, std::string("path,size,modified\r\n/t,1,") + row.szCsv + "\r\n");
        EXPECT_NE(json.find(std::string("\"modified\":") + row.szJson + "}"), std::string::npos)
            << json;
    }
}

TEST(ResultExport, JsonEscapesControlsAndLineSeparators) {
    const CFileEntry file = Entry("/a\x01\x1f\t\n\"\xe2\x80\xa8\xe2\x80\xa9", 1, 0);
    const CFileEntry* files[] = {&file};
    std::string json, strError;
    ASSERT_TRUE(ExportFiles(files, EExportFormat::Json, json, strError)) << strError;
    EXPECT_NE(json.find(R"("path":"/a\u0001\u001f\t\n\"\u2028\u2029")"), std::string::npos) << json;
}

TEST(ResultExport, AMissingEntryIsRefusedAndTouchesNothing) {
    const CFileEntry a = Entry("/a", 1, 0);
    const CExportPair pairs[] = {{&a, &a}, {&a, nullptr}};
    const CFileEntry* files[] = {&a, nullptr};
    CTempTree tree;
    for (const EExportFormat format : {EExportFormat::Csv, EExportFormat::Json}) {
        std::string out = "kept", strError;
        EXPECT_FALSE(ExportPairs(pairs, format, out, strError));
        EXPECT_EQ(strError, "cannot export pair 2 of 2: it lacks its target entry");
        EXPECT_FALSE(ExportFiles(files, format, out, strError));
        EXPECT_EQ(out, "kept");
        EXPECT_FALSE(
            ExportPairsToFile(tree.Path("p"), pairs, format, EExistingFile::Replace, strError));
        EXPECT_FALSE(
            ExportFilesToFile(tree.Path("f"), files, format, EExistingFile::Replace, strError));
        EXPECT_EQ(strError, "cannot export file 2 of 2: it has no entry");
    }
    EXPECT_TRUE(FolderNames(tree.Root()).empty());
}

// The window exports the pairs its list shows, by number, from the store: each with its source,
// in the list's order; a pair no longer stored is refused with its place, never left out.
TEST(ResultExport, PairsOfTheStoreGoWithTheirSourcesAndOneNotStoredIsRefused) {
    CResultStore store;
    TovTest::CStoreFeed feed(store);
    const CFileEntry a = Entry("/s/a", 1, 100), b = Entry("/s/b", 2, 200);
    const CFileEntry x = Entry("/t/x", 1, 100), y = Entry("/t/y", 1, 150);
    feed.Pair(a, x);
    feed.Pair(a, y);
    feed.Pair(b, x);
    ASSERT_TRUE(feed.Unmatched(Entry("/s/alone", 7, 300)));
    const std::uint32_t gone[] = {1};
    ASSERT_EQ(store.RemoveTargets(gone), 1u);
    CTempTree tree;
    for (const EExportFormat format : {EExportFormat::Csv, EExportFormat::Json}) {
        SCOPED_TRACE(format == EExportFormat::Csv ? "csv" : "json");
        // The list's order, sorted by something: b's pair first.
        const std::uint32_t shown[] = {2, 0};
        std::string strError;
        ASSERT_TRUE(ExportStorePairsToFile(tree.Path("pairs"), store, shown, format,
                                           EExistingFile::Replace, strError, true))
            << strError;
        const CExportPair byHand[] = {{&b, &x}, {&a, &x}};
        std::string expected;
        ASSERT_TRUE(ExportPairs(byHand, format, expected, strError, true));
        EXPECT_EQ(TovTest::Content(tree.Path("pairs")), expected);

        const std::uint32_t unmatched[] = {0};
        ASSERT_TRUE(ExportStoreFilesToFile(tree.Path("files"), store, unmatched, format,
                                           EExistingFile::Replace, strError));
        EXPECT_NE(TovTest::Content(tree.Path("files")).find("/s/alone"), std::string::npos);

        const std::uint32_t stale[] = {2, 1};
        EXPECT_FALSE(ExportStorePairsToFile(tree.Path("stale"), store, stale, format,
                                            EExistingFile::Replace, strError));
        EXPECT_EQ(strError, "cannot export pair 2 of 2: it is no longer among the results");
        const std::uint32_t strangers[] = {5};
        EXPECT_FALSE(ExportStoreFilesToFile(tree.Path("stale"), store, strangers, format,
                                            EExistingFile::Replace, strError));
        EXPECT_EQ(strError, "cannot export file 1 of 1: it is no longer among the results");
    }
    EXPECT_EQ(FolderNames(tree.Root()), (std::vector<std::string>{"files", "pairs"}));
}

// ---- Writing the file --------------------------------------------------------------------------

namespace {

/// A Unix socket bound at `path` (the socket itself is closed again; its name stays). False
/// where the path is too long for a socket address.
bool MakeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bBound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bBound;
}

/// Runs `write` and returns what it returned, or nullopt when it has not returned within a
/// few seconds: then it is blocked in opening the FIFO `fifo` for writing, and is let go by
/// opening the FIFO for reading, so that the test ends.
std::optional<bool> WithinSeconds(const std::function<bool()>& write, const std::string& fifo) {
    auto result = std::async(std::launch::async, write);
    if (result.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return result.get();
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    result.wait();
    if (fd >= 0)
        close(fd);
    return std::nullopt;
}

} // namespace

TEST(ResultExport, FileExportIsTheSameTextWrittenInBlocks) {
    // Enough pairs for several blocks, so that the records cut at block ends join up again.
    const std::string folder = "/" + std::string(150, 'd') + "/";
    std::vector<CFileEntry> entries;
    for (int i = 0; i < 20000; ++i)
        entries.push_back(Entry(folder + "file,\"" + std::to_string(i) + "\xff", i, i));
    std::vector<CExportPair> pairs;
    std::vector<const CFileEntry*> files;
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        pairs.push_back({&entries[i], &entries[i + 1]});
        files.push_back(&entries[i]);
    }
    CTempTree tree;
    for (const EExportFormat format : {EExportFormat::Csv, EExportFormat::Json}) {
        SCOPED_TRACE(format == EExportFormat::Csv ? "csv" : "json");
        std::string text, strError;
        ASSERT_TRUE(ExportPairs(pairs, format, text, strError)) << strError;
        ASSERT_GT(text.size(), std::size_t{3} << 20);
        ASSERT_TRUE(
            ExportPairsToFile(tree.Path("pairs"), pairs, format, EExistingFile::Replace, strError))
            << strError;
        EXPECT_EQ(TovTest::Content(tree.Path("pairs")), text);
        ASSERT_TRUE(ExportFiles(files, format, text, strError)) << strError;
        ASSERT_TRUE(
            ExportFilesToFile(tree.Path("files"), files, format, EExistingFile::Replace, strError))
            << strError;
        EXPECT_EQ(TovTest::Content(tree.Path("files")), text);
    }
    EXPECT_EQ(FolderNames(tree.Root()), (std::vector<std::string>{"files", "pairs"}));
}

TEST(ResultExport, WriteFileSafelyMakesOrReplacesTheFileAndLeavesNothingElse) {
    CTempTree tree;
    std::string strError;
    // A new file: the text, and the mode any new file gets, with either choice.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    for (const EExistingFile existing : {EExistingFile::Keep, EExistingFile::Replace}) {
        const std::string name = existing == EExistingFile::Keep ? "kept.csv" : "new.csv";
        ASSERT_TRUE(WriteFileSafely(tree.Path(name), "new\r\n", existing, strError)) << strError;
        EXPECT_EQ(TovTest::Content(tree.Path(name)), "new\r\n");
        ASSERT_EQ(stat(tree.Path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }

    // A file that was there, where replacing is allowed: it keeps its permissions; an empty
    // text empties it.
    tree.File("old.csv", "old text, longer than the new one");
    tree.Chmod("old.csv", 0640);
    ASSERT_TRUE(WriteFileSafely(tree.Path("old.csv"), "", EExistingFile::Replace, strError))
        << strError;
    EXPECT_EQ(TovTest::Content(tree.Path("old.csv")), "");
    ASSERT_EQ(stat(tree.Path("old.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);

    // ... but not its set-user, set-group and sticky bits, which would be ours on the new file.
    tree.File("tool.csv", "old");
    tree.Chmod("tool.csv", 07750);
    ASSERT_TRUE(WriteFileSafely(tree.Path("tool.csv"), "new", EExistingFile::Replace, strError))
        << strError;
    ASSERT_EQ(stat(tree.Path("tool.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750U);

    // Where it must be kept, it is, and the message says why.
    tree.File("keep.csv", "old");
    EXPECT_FALSE(WriteFileSafely(tree.Path("keep.csv"), "new", EExistingFile::Keep, strError));
    EXPECT_EQ(strError, "cannot write " + tree.Path("keep.csv") + ": File exists");
    EXPECT_EQ(TovTest::Content(tree.Path("keep.csv")), "old");

    // A name as long as a name may be still gets its temporary file.
    const std::string longName(255, 'n');
    ASSERT_TRUE(WriteFileSafely(tree.Path(longName), "long", EExistingFile::Keep, strError))
        << strError;
    EXPECT_EQ(TovTest::Content(tree.Path(longName)), "long");

    EXPECT_EQ(FolderNames(tree.Root()),
              (std::vector<std::string>{"keep.csv", "kept.csv", "new.csv", longName, "old.csv",
                                        "tool.csv"}));
}

TEST(ResultExport, WriteFileSafelyRefusesNamesThatAreNotARegularFile) {
    // Whatever the choice about a file there: a link is neither followed nor replaced, a
    // device or a FIFO is never opened (a FIFO without a reader would block the export), and
    // what is there stays as it was.
    CTempTree tree;
    tree.File("elsewhere/real.json", "{}");
    tree.Folder("folder/inside");
    tree.File("file", "f");
    tree.Fifo("pipe");
    tree.Link("to-file.json", "elsewhere/real.json");
    tree.Link("to-folder.json", "folder");
    tree.Link("to-pipe.csv", "pipe");
    tree.Link("dangling.csv", "nowhere/at/all.csv");
    const bool bSocket = MakeSocket(tree.Path("socket"));
    const auto notRegular = [](const std::string& path, const char* szKind) {
        return "cannot write " + path + ": it is " + szKind + ", not a regular file";
    };
    struct CRow {
        const char* szWhat;
        std::string strPath;
        std::string strError;
    };
    std::vector<CRow> rows = {
        {"a link to a file", tree.Path("to-file.json"),
         notRegular(tree.Path("to-file.json"), "a symbolic link")},
        {"a link to a folder", tree.Path("to-folder.json"),
         notRegular(tree.Path("to-folder.json"), "a symbolic link")},
        {"a link to a FIFO", tree.Path("to-pipe.csv"),
         notRegular(tree.Path("to-pipe.csv"), "a symbolic link")},
        {"a link that leads nowhere", tree.Path("dangling.csv"),
         notRegular(tree.Path("dangling.csv"), "a symbolic link")},
        {"a FIFO", tree.Path("pipe"), notRegular(tree.Path("pipe"), "a FIFO")},
        {"a device", "/dev/null", notRegular("/dev/null", "a device")},
        {"a folder", tree.Path("folder"),
         "cannot write " + tree.Path("folder") + ": Is a directory"},
        {"a folder as \".\"", tree.Path("folder/."),
         "cannot write " + tree.Path("folder/.") + ": Is a directory"},
        {"a trailing slash", tree.Path("folder/"),
         "cannot write " + tree.Path("folder/") + ": Is a directory"},
        {"a missing folder", tree.Path("missing/out.csv"),
         "cannot create a file in " + tree.Path("missing") + ": No such file or directory"},
        {"a file as the folder", tree.Path("file/out.csv"),
         "cannot create a file in " + tree.Path("file") + ": Not a directory"},
        {"no path", "", "cannot write : No such file or directory"},
    };
    if (bSocket)
        rows.push_back(
            {"a socket", tree.Path("socket"), notRegular(tree.Path("socket"), "a socket")});
    else
        std::cout << "[ SKIPPED  ] the socket row: no socket can be made in " << tree.Root()
                  << "\n";

    std::vector<std::string> before;
    for (const CRow& row : rows)
        before.push_back(TovTest::EntryState(row.strPath));
    for (const EExistingFile existing : {EExistingFile::Keep, EExistingFile::Replace}) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const CRow& row = rows[i];
            SCOPED_TRACE(std::string(row.szWhat) +
                         (existing == EExistingFile::Keep ? ", keeping" : ", replacing"));
            std::string strError;
            const std::optional<bool> written = WithinSeconds(
                [&] { return WriteFileSafely(row.strPath, "text", existing, strError); },
                tree.Path("pipe"));
            ASSERT_TRUE(written.has_value()) << "the export blocked";
            EXPECT_FALSE(*written);
            EXPECT_EQ(strError, row.strError);
            EXPECT_EQ(TovTest::EntryState(row.strPath), before[i]);
        }
    }
    EXPECT_EQ(TovTest::Content(tree.Path("elsewhere/real.json")), "{}");
    std::vector<std::string> names = {"dangling.csv",   "elsewhere",  "file",
                                      "folder",         "pipe",       "to-file.json",
                                      "to-folder.json", "to-pipe.csv"};
    if (bSocket)
        names.insert(names.begin() + 5, "socket");
    EXPECT_EQ(FolderNames(tree.Root()), names);
    EXPECT_EQ(FolderNames(tree.Path("elsewhere")), (std::vector<std::string>{"real.json"}));
    EXPECT_EQ(FolderNames(tree.Path("folder")), (std::vector<std::string>{"inside"}));
}

TEST(ResultExport, AFolderWithoutWritePermissionGetsNothingAndKeepsItsOldFile) {
    CTempTree tree;
    tree.ShareWithEveryone();
    tree.File("locked/out.csv", "old");
    tree.Chmod("locked/out.csv", 0666);
    tree.Chmod("locked", 0555);
    struct CRow {
        const char* szWhat;
        std::string strPath;
        EExistingFile existing;
    } rows[] = {
        {"replacing a file", tree.Path("locked/out.csv"), EExistingFile::Replace},
        {"a new name", tree.Path("locked/new.csv"), EExistingFile::Keep},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.szWhat);
        const std::string result = RunWithPermissions([&] {
            std::string strError;
            if (WriteFileSafely(row.strPath, "new", row.existing, strError))
                return std::string("written");
            return strError;
        });
        EXPECT_EQ(result, "cannot create a file in " + tree.Path("locked") + ": Permission denied");
        EXPECT_EQ(TovTest::Content(tree.Path("locked/out.csv")), "old");
        EXPECT_EQ(FolderNames(tree.Path("locked")), (std::vector<std::string>{"out.csv"}));
    }
    tree.Chmod("locked", 0755);
}

/// 5,000 pairs of an entry with itself: an export of several blocks of 64 KiB, which a size
/// limit of 64 KiB stops halfway.
struct CManyPairs {
    std::vector<CFileEntry> entries;
    std::vector<CExportPair> pairs;
    CManyPairs() {
        for (int i = 0; i < 5000; ++i)
            entries.push_back(Entry("/some/folder/file " + std::to_string(i), i, 0));
        for (const CFileEntry& entry : entries)
            pairs.push_back({&entry, &entry});
    }
    CManyPairs(const CManyPairs&) = delete;
    CManyPairs& operator=(const CManyPairs&) = delete;
};

TEST(ResultExport, AWriteThatFailsHalfwayRemovesItsTemporaryFileAndKeepsTheOldOne) {
    // A file size limit makes the disk refuse the rest, as a full disk would, for both the
    // text written at once and the export written in blocks.
    CTempTree tree;
    tree.ShareWithEveryone();
    tree.Folder("out");
    tree.Chmod("out", 0777);
    const std::string path = tree.Path("out/result");
    tree.File("out/result", "old");
    const CManyPairs many;
    const std::span<const CExportPair> pairs = many.pairs;
    const std::string text(1 << 20, 'x');
    constexpr EExistingFile Replace = EExistingFile::Replace;
    struct CRow {
        const char* szWhat;
        std::function<bool(std::string&)> write;
    } rows[] = {
        {"WriteFileSafely",
         [&](std::string& e) { return WriteFileSafely(path, text, Replace, e); }},
        {"ExportPairsToFile",
         [&](std::string& e) {
             return ExportPairsToFile(path, pairs, EExportFormat::Csv, Replace, e);
         }},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.szWhat);
        const std::string result = RunWithPermissions([&] {
            const rlimit limit{64 * 1024, 64 * 1024};
            if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return std::string("no limit");
            std::string strError;
            if (row.write(strError))
                return std::string("written");
            return strError;
        });
        EXPECT_EQ(result, "cannot write " + path + ": File too large");
        EXPECT_EQ(TovTest::Content(path), "old");
        EXPECT_EQ(FolderNames(tree.Path("out")), (std::vector<std::string>{"result"}));
    }
}

TEST(ResultExport, AnExportKilledHalfwayLeavesATemporaryThatALaterRunRemoves) {
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs a process of another user, which only root can start";
    // The size limit kills the writer (SIGXFSZ left as it is) in the middle of the export: what
    // it leaves must be a temporary file that the copies' clean-up recognises, and nothing at
    // the export's name.
    CTempTree tree;
    tree.ShareWithEveryone();
    const std::string folder = tree.Folder("out");
    tree.Chmod("out", 0777);
    const CManyPairs many;
    const std::span<const CExportPair> pairs = many.pairs;
    (void)RunWithPermissions([&] {
        const rlimit limit{64 * 1024, 64 * 1024};
        if (std::signal(SIGXFSZ, SIG_DFL) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("no limit");
        std::string strError;
        (void)ExportPairsToFile(folder + "/result", pairs, EExportFormat::Csv, EExistingFile::Keep,
                                strError);
        return std::string("not killed");
    });
    const std::vector<std::string> left = FolderNames(folder);
    ASSERT_EQ(left.size(), 1U);
    EXPECT_TRUE(left[0].starts_with(".tov-export-")) << left[0];

    // Past the precision of the start time of a process.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string removed = RunWithPermissions([&] {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return std::string("cannot open");
        const std::size_t n = RemoveStaleTemporaries(fd);
        close(fd);
        return std::to_string(n);
    });
    EXPECT_EQ(removed, "1");
    EXPECT_TRUE(FolderNames(folder).empty());
}
