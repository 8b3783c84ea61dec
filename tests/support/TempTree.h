#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

/// A temporary folder for one test, removed with everything below it when the object goes.
/// Paths given to the helpers are relative to the folder; missing parent folders are made.
class CTempTree {
public:
    CTempTree();
    ~CTempTree();
    CTempTree(const CTempTree&) = delete;
    CTempTree& operator=(const CTempTree&) = delete;

    /// The absolute path of the folder (no trailing "/").
    [[nodiscard]] const std::string& Root() const { return m_strRoot; }
    /// The absolute path of `relative` inside the folder.
    [[nodiscard]] std::string Path(std::string_view relative) const;

    /// Writes a file with the given bytes; returns its absolute path.
    std::string File(std::string_view relative, std::string_view content = {});
    /// Writes a file of `nSize` bytes of a pattern that depends on `nSeed`.
    std::string PatternFile(std::string_view relative, std::uint64_t nSize, unsigned nSeed);
    /// Makes a folder (and its parents); returns its absolute path.
    std::string Folder(std::string_view relative);
    /// A symbolic link at `relative` pointing to `target` (taken as given).
    std::string Link(std::string_view relative, std::string_view target);
    /// A FIFO.
    std::string Fifo(std::string_view relative);
    /// A hard link to an existing file of the tree.
    std::string HardLink(std::string_view relative, std::string_view existing);
    /// A sparse file of `nSize` bytes (nothing written but the length).
    std::string SparseFile(std::string_view relative, std::uint64_t nSize);
    /// Sets the modification time (seconds since 1970).
    void SetModified(std::string_view relative, std::int64_t time);
    /// Lets every user into the tree's own folder (the folders below keep their modes).
    void ShareWithEveryone();
    /// Changes the mode bits.
    void Chmod(std::string_view relative, unsigned mode);

private:
    std::string m_strRoot;
};

/// `nSize` bytes of a pattern that depends on `seed`: content fixtures whose copies can be
/// changed in one byte.
[[nodiscard]] std::string PatternText(std::size_t nSize, char seed);

/// True when the tests run as root, where permissions do not bind.
[[nodiscard]] bool RunningAsRoot();

/// Runs `work` where permissions bind: in a child process as the user "nobody" (uid 65534)
/// when the tests run as root, else in a child process as is. The tree must be readable by that
/// user (see `CTempTree::ShareWithEveryone`). Returns what `work` returned, or "child failed".
[[nodiscard]] std::string RunWithPermissions(const std::function<std::string()>& work);
