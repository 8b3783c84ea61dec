#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// A list of globs on names and on paths below a search root, compiled once and then matched
/// against every entry a walk meets, without building a string per entry: the walk leaves out
/// what they match ("Leave out"), and a check rule tests a target's path with one.
///
/// What a pattern says:
/// - `*` is any run of characters within one name, `?` one character, `[abc]`, `[a-z]`,
///   `[!a-z]` (or `[^a-z]`) one character of a set; `\` takes the next character as it is.
///   `*` and `?` match a leading dot too: `*.tmp` leaves out ".x.tmp".
/// - Names are bytes. A run of well-formed UTF-8 is read as characters (so `?` matches "é"),
///   and every other byte is a character of its own, which only itself, `?`, `*` or a negated
///   set matches. Case counts: `*.JPG` does not match "a.jpg", as the file system sees it.
/// - A pattern without a `/` (a trailing one aside) is tested against the name, in any folder:
///   `*.tmp`, `.git/`.
/// - A pattern with a `/` elsewhere is tested against the whole path below the search root,
///   from its start: `build/*.o` matches "build/x.o" but not "src/build/x.o". A leading `/`
///   only says so (`/a` is `a` at the root's own level). A name of `**` alone is any number of
///   folders, none too: `**/build/` is a folder "build" at any depth, `a/**` is "a" and all
///   below it. Elsewhere, `**` is `*`.
/// - A trailing `/` makes a pattern match folders only; without it, a pattern matches files
///   and folders alike.
/// The roots themselves are never tested: a folder given as a root is walked whatever its name.
class CPathPatterns {
public:
    /// Compiles `pattern` and appends it. False with a message naming the pattern, and the list
    /// as it was, for one that cannot match anything: an empty one (or only `/`), a `[` without
    /// its `]`, a set whose range runs backwards, a `\` at the end, a NUL byte, or a name "." or
    /// ".." (a path below a root holds neither).
    bool Add(std::string_view pattern, std::string& strError);
    /// Adds each pattern in turn; stops at the first bad one (those before it stay added).
    bool AddAll(std::span<const std::string> patterns, std::string& strError);
    void Clear();

    /// The patterns as they were given, in the order added: what a profile keeps and a list
    /// shows.
    [[nodiscard]] const std::vector<std::string>& Texts() const { return m_arrTexts; }
    [[nodiscard]] bool IsEmpty() const { return m_patterns.empty(); }
    /// Whether some pattern can match a file: with only folder patterns (the defaults), a walk
    /// need not test its files at all.
    [[nodiscard]] bool MatchesFiles() const { return m_bMatchesFiles; }

    /// Whether the entry `name` of the folder `folder` is left out. `folder` is the folder's
    /// path below the search root without a leading or trailing `/` ("" for the root itself,
    /// "a/b" below it); `bFolder` says whether the entry is a folder. Touches no disk and
    /// allocates nothing.
    [[nodiscard]] bool Matches(std::string_view folder, std::string_view name, bool bFolder) const;
    /// Whether the file `name` of `folder` (as above), or one of the folders it lies in below
    /// the root, matches: the test of a rule, for which "build/" means the files in "build".
    [[nodiscard]] bool MatchesPathOrAbove(std::string_view folder, std::string_view name) const;

    /// Two lists are equal when they hold the same patterns in the same order.
    [[nodiscard]] bool operator==(const CPathPatterns& other) const {
        return m_arrTexts == other.m_arrTexts;
    }

    /// The list a new profile starts with: what no one means to compare. Each leaves out a
    /// folder wherever a walk meets it: "lost+found/" (what a file system check saved),
    /// ".Trash/" and ".Trash-*/" (the Trash of a drive, shared and per user),
    /// "**/.local/share/Trash/" (the desktop's Trash of a home: matched below the root at any
    /// depth, so both a search of /home and one of /home/alice leave it out, while a root
    /// inside it is walked), ".snapshots/" (a snapshot tool's copies of a whole volume),
    /// "@eaDir/" (a storage box's thumbnails), "$RECYCLE.BIN/" and "$Recycle.Bin/" (a Windows
    /// drive's Trash, spelled either way by its versions) and "System Volume Information/".
    [[nodiscard]] static std::span<const std::string_view> Defaults();
    /// A list of the defaults.
    [[nodiscard]] static CPathPatterns WithDefaults();

private:
    /// One element of a name's pattern: it matches one character, or, `Star`, any run.
    struct CToken {
        enum EKind : std::uint8_t { Char, Any, Star, Set };
        EKind kind;
        /// The character of `Char` (see `DecodeChar`); for `Set`, its index in `m_sets`.
        std::uint32_t nValue;
    };
    struct CSet {
        bool bNegated = false;
        /// Inclusive ranges of characters.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    };
    /// One name of a pattern: tokens `nFirst` to `nFirst + nCount` of `m_tokens`.
    struct CName {
        /// `**` alone: any number of names of a path.
        bool bAnyFolders = false;
        /// No wildcard: matched by comparing bytes with `strLiteral`.
        bool bLiteral = false;
        std::string strLiteral;
        std::uint32_t nFirst = 0;
        std::uint32_t nCount = 0;
        /// What a name must have to match, tested first since most names are far off: at
        /// least this many bytes, and a first and a last byte of these.
        std::size_t nLeastBytes = 0;
        std::bitset<256> firstBytes;
        std::bitset<256> lastBytes;
    };
    struct CPattern {
        bool bFolderOnly = false;
        /// Tested against the whole path below the root, rather than the name.
        bool bAnchored = false;
        /// Names `nFirst` to `nFirst + nCount` of `m_names`.
        std::uint32_t nFirst = 0;
        std::uint32_t nCount = 0;
    };

    [[nodiscard]] bool MatchesName(const CName& pattern, std::string_view name) const;
    [[nodiscard]] bool MatchesPath(const CPattern& pattern, std::string_view folder,
                                   std::string_view name) const;
    [[nodiscard]] bool TokenMatches(const CToken& token, std::uint32_t nChar) const;

    std::vector<std::string> m_arrTexts;
    std::vector<CPattern> m_patterns;
    std::vector<CName> m_names;
    std::vector<CToken> m_tokens;
    std::vector<CSet> m_sets;
    bool m_bMatchesFiles = false;
};

/// The part of `path` below the root that ends at `nRootLength` (see
/// `CFileEntry::m_nRootLength`), without the slashes it starts with: "" for the root itself, so
/// that it can be given to `CPathPatterns::Matches` as a folder.
[[nodiscard]] std::string_view PathBelowRoot(std::string_view path, std::size_t nRootLength);
