#pragma once

#include "platform/FileSystem.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

/// The folders of one walk from its first folder down to the one being listed: their
/// identities, one path that grows and shrinks with the depth, and open descriptors for the
/// first folder and the nearest few levels only. A chain of any depth so costs neither a
/// descriptor nor a path string per level, and the loop test is one hash look-up.
///
/// A folder whose descriptor was given up is opened again when the walk comes back to it:
/// through ".." of the folder it is leaving, else by name from the first folder, and only when
/// it is still the same folder (device and inode). A folder that cannot be got back that way is
/// reported and left; the walk never goes on in another folder under its path.
///
/// When the system has no descriptor left for a folder or a listing (EMFILE, ENFILE), the trail
/// gives up the descriptors it holds farthest from the current folder, one at a time, keeps
/// fewer from then on, and tries again: a low limit on open files (`ulimit -n`) makes the walk
/// slower, never shorter.
class CFolderTrail {
public:
    /// Descriptors kept open besides the first folder's, where the limit on open files leaves
    /// room for them.
    static constexpr std::size_t DefaultOpen = 32;

    /// `nMaxOpen` descriptors are kept besides the first folder's (at least 1).
    explicit CFolderTrail(std::size_t nMaxOpen = DefaultOpen);
    ~CFolderTrail();
    CFolderTrail(const CFolderTrail&) = delete;
    CFolderTrail& operator=(const CFolderTrail&) = delete;

    /// Starts the trail at an open folder (the descriptor is taken over) whose path is `path`;
    /// what it held before is closed.
    void Start(int fd, CFileId id, std::string_view path);
    /// Closes what the trail holds and empties it.
    void Clear();
    /// Counts a folder above the first one as on the walk path, for `IsOnPath` only.
    void AddAbove(CFileId id);
    /// Enters a sub-folder of the current folder: `fd` (taken over) is open on its entry `name`.
    void Enter(int fd, CFileId id, std::string_view name);
    /// Leaves the current folder and makes the one that holds it current again. Returns how
    /// many levels were left: 1, or more when the folders that held it could not be got back;
    /// those are not listed further and get a message ("cannot read folder /x: reason") in
    /// `errors`, as does a folder found moved out of the one that held it. Leaving the first
    /// folder empties the trail.
    std::size_t Leave(std::vector<std::string>& errors);

    /// Opens the sub-folder `name` of the current folder, never through a link, for `Enter`:
    /// the descriptor (close-on-exec, the caller owns it), or -1 with the system's error in
    /// `nError` (ELOOP or ENOTDIR for a link or a file). Out of descriptors, it gives up held
    /// levels first and tries again.
    [[nodiscard]] int OpenChild(const char* name, int& nError);
    /// Lists the current folder into `listing` (`CFolderListing::Read`), giving up held levels
    /// first when no descriptor is left for it. False with `nError` when it cannot be read.
    bool ReadListing(CFolderListing& listing, int& nError);

    /// Whether a folder of this identity is on the trail or above it.
    [[nodiscard]] bool IsOnPath(CFileId id) const { return m_onPath.contains(id); }
    /// The number of folders on the trail; 0 when it is empty.
    [[nodiscard]] std::size_t Depth() const { return m_levels.size(); }
    /// The identity of the folder at `nLevel` (0 is the first).
    [[nodiscard]] CFileId Id(std::size_t nLevel) const { return m_levels[nLevel].id; }
    /// The descriptor of the current folder (owned by the trail).
    [[nodiscard]] int Fd() const { return m_levels.back().fd; }
    /// The path of the current folder.
    [[nodiscard]] std::string_view Path() const { return m_strPath; }
    /// How many descriptors the trail holds open.
    [[nodiscard]] std::size_t OpenCount() const;
    /// How many descriptors it keeps at most besides the first folder's: what it was made with,
    /// less what it gave up for want of descriptors.
    [[nodiscard]] std::size_t MaxOpen() const { return m_nMaxOpen; }

private:
    struct CLevel {
        CFileId id;
        int fd; // -1 while given up
        std::size_t nNameBegin;
        std::size_t nPathLength;
    };

    /// Opens the folders from the deepest open one down to `nLevel` by name, checking each
    /// identity, and keeps the descriptor of `nLevel` (or of the last one reached). Returns the
    /// level that failed, or `nLevel + 1` when all were got back.
    std::size_t OpenDownTo(std::size_t nLevel, std::vector<std::string>& errors);
    void Pop();
    /// Closes the held descriptor farthest from the current folder (never the first folder's
    /// nor the current one's) and keeps one fewer from then on; false when there is none.
    bool GiveUpOne();

    std::size_t m_nMaxOpen;
    std::vector<CLevel> m_levels;
    /// Levels from here to the last are open, and so is level 0; those between are given up.
    std::size_t m_nFirstOpen = 1;
    std::string m_strPath;
    std::unordered_set<CFileId, CFileIdHash> m_onPath;
};
