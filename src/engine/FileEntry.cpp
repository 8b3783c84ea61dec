#include "engine/FileEntry.h"

void CFileEntry::CopyFileData(const CFileEntry& other) {
    m_strName = other.m_strName;
    m_strPath = other.m_strPath;
    m_nSize = other.m_nSize;
    m_timeModified = other.m_timeModified;
    m_timeCreated = other.m_timeCreated;
    m_nDevice = other.m_nDevice;
    m_nInode = other.m_nInode;
}
