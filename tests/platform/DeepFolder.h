#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// A chain of folders below an existing folder whose full path is longer than PATH_MAX, made
/// and removed through descriptors, since the system refuses such paths whole (and so does
/// `std::filesystem::remove_all`). Removed with everything in it when the object goes.
class CDeepFolder {
public:
    explicit CDeepFolder(const std::string& base) : m_strBase(base), m_strPath(base) {
        int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; fd >= 0 && m_strPath.size() < PATH_MAX + 200; ++i) {
            const std::string name =
                std::string(200, static_cast<char>('a' + i % 26)) + std::to_string(i);
            const int next = mkdirat(fd, name.c_str(), 0755) == 0
                                 ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            close(fd);
            fd = next;
            m_names.push_back(name);
            m_strPath += '/';
            m_strPath += name;
        }
        if (fd < 0)
            throw std::runtime_error("cannot make a deep folder below " + base);
        close(fd);
    }
    ~CDeepFolder() {
        std::vector<int> fds{open(m_strBase.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        for (const std::string& name : m_names)
            fds.push_back(fds.back() < 0 ? -1
                                         : openat(fds.back(), name.c_str(),
                                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fds.back() >= 0) {
            // The deepest folder holds files only.
            if (DIR* dir = fdopendir(dup(fds.back()))) {
                std::vector<std::string> files;
                while (const dirent* entry = readdir(dir))
                    if (std::string_view(entry->d_name) != "." &&
                        std::string_view(entry->d_name) != "..")
                        files.emplace_back(entry->d_name);
                closedir(dir);
                for (const std::string& file : files)
                    unlinkat(fds.back(), file.c_str(), 0);
            }
        }
        for (std::size_t i = m_names.size(); i-- > 0;) {
            if (fds[i + 1] >= 0)
                close(fds[i + 1]);
            if (fds[i] >= 0)
                unlinkat(fds[i], m_names[i].c_str(), AT_REMOVEDIR);
        }
        if (fds[0] >= 0)
            close(fds[0]);
    }
    CDeepFolder(const CDeepFolder&) = delete;
    CDeepFolder& operator=(const CDeepFolder&) = delete;

    /// The full path of the deepest folder, longer than PATH_MAX.
    [[nodiscard]] const std::string& Path() const { return m_strPath; }

    /// Writes a file into the deepest folder; returns its full path.
    std::string File(const std::string& name, std::string_view content) {
        int fd = open(m_strBase.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const std::string& folder : m_names) {
            const int next =
                fd < 0 ? -1 : openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = next;
        }
        const int file =
            fd < 0 ? -1 : openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
        const bool bWritten = file >= 0 && write(file, content.data(), content.size()) ==
                                               static_cast<ssize_t>(content.size());
        if (file >= 0)
            close(file);
        if (!bWritten)
            throw std::runtime_error("cannot write " + name + " in a deep folder");
        return m_strPath + "/" + name;
    }

private:
    std::string m_strBase;
    std::string m_strPath;
    std::vector<std::string> m_names;
};
