#include "support/AwkwardTree.h"

#include <iterator>
#include <random>

namespace TovTest {

void MakeAwkwardTree(CTempTree& tree, const std::string& top, unsigned nSeed, int nFiles,
                     EOwnSizes ownSizes) {
    std::mt19937 random(nSeed);
    const char* names[] = {"report.txt",       "Report.TXT", "report.doc", "README",
                           "readme",           ".profile",   "notes.",     "a.tar.gz",
                           "A.TAR.gz",         "photo.jpg",  "Photo.JPG",  "\xc3\x84pfel.txt",
                           "\xc3\xa4PFEL.TXT", "bad\xff.bin"};
    const char* folders[] = {"", "x/", "x/y/", "Z/", "Z/deep/er/"};
    const char* contents[] = {"", "aaaa", "aaab", "baaa", "abcdefgh", "abcdefgx"};
    for (int i = 0; i < nFiles; ++i) {
        const std::string folder = folders[random() % std::size(folders)];
        const std::string name = names[random() % std::size(names)];
        const std::string path = top + "/" + folder + std::to_string(i % 3) + "/" + name;
        const bool bOwnSize = ownSizes == EOwnSizes::OneInFive && i % 5 == 4;
        const std::string content = bOwnSize ? std::string(static_cast<std::size_t>(20 + i), 'u')
                                             : contents[random() % std::size(contents)];
        tree.File(path, content);
        tree.SetModified(path, 1'600'000'000 + static_cast<int>(random() % 3));
    }
}

CSearchRoots AwkwardRoots(const CTempTree& tree, bool bSameFolder) {
    CSearchRoots roots;
    roots.source = {tree.Path("src/x"), tree.Path("src/Z"), tree.Path("src/0"),
                    tree.Path("single.txt")};
    roots.target = bSameFolder
                       ? roots.source
                       : std::vector<std::string>{tree.Path("dst"), tree.Path("single.txt")};
    return roots;
}

void SetAwkwardFilters(CFilterPageState& include, CFilterPageState& exclude,
                       const char* pszMinBytes) {
    include.ClickAllFiles();
    include.ClickSize();
    include.m_nRelation = 1;
    include.m_strBytes = pszMinBytes;
    include.m_nSide = 1;
    exclude.ClickAllFiles();
    exclude.ClickModifiedBetween();
    exclude.SetPickers(1'600'000'002);
    exclude.m_nSide = 2;
}

} // namespace TovTest
