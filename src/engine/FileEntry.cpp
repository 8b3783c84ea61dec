#include "engine/FileEntry.h"

void CFileEntry::CopyFileData(const CFileEntry& other) {
    m_strName = other.m_strName;
    m_strPath = other.m_strPath;
    m_nSize = other.m_nSize;
    m_timeModified = other.m_timeModified;
    m_timeCreated = other.m_timeCreated;
    m_nDevice = other.m_nDevice;
    m_nInode = other.m_nInode;
    m_nStamp = other.m_nStamp;
    m_nRootLength = other.m_nRootLength;
    m_nFolderChain = other.m_nFolderChain;
}
