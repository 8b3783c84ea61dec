#include "results/BackupExport.h"

#include <cstdint>
#include <ctime>
#include <new>

namespace {

/// One side's three CSV fields: path, size, modification time; three empty fields without a
/// file.
void AppendCsvSide(const CFileEntry* pFile, std::string& scratch, std::string& out) {
    if (pFile == nullptr) {
        out += ",,";
        return;
    }
    scratch.clear();
    AppendEscapedPath(pFile->m_strPath, scratch);
    AppendCsvField(scratch, out);
    out += ',';
    out += std::to_string(pFile->m_nSize);
    out += ',';
    AppendIsoTime(pFile->m_timeModified, out); // an empty field where there is no date
}

/// One side's JSON value: {"path":P,"size":N,"modified":T}, or null without a file.
void AppendJsonSide(const CFileEntry* pFile, std::string& scratch, std::string& out) {
    if (pFile == nullptr) {
        out += "null";
        return;
    }
    scratch.clear();
    AppendEscapedPath(pFile->m_strPath, scratch);
    out += "{\"path\":";
    AppendJsonString(scratch, out);
    out += ",\"size\":";
    out += std::to_string(pFile->m_nSize);
    out += ",\"modified\":";
    const std::size_t nAt = out.size();
    out += '"';
    if (AppendIsoTime(pFile->m_timeModified, out)) {
        out += '"';
    } else {
        out.resize(nAt);
        out += "null";
    }
    out += '}';
}

} // namespace

void AppendBackupExport(std::size_t nRows, const BackupRowAt& rowAt, EExportFormat format,
                        bool bIncomplete, std::string& out) {
    std::string scratch;
    switch (format) {
    case EExportFormat::Csv: {
        const std::string_view csvEnd = bIncomplete ? ",true\r\n" : "\r\n";
        out += "state,source_path,source_size,source_modified,target_path,target_size,"
               "target_modified";
        out += bIncomplete ? ",incomplete\r\n" : "\r\n";
        for (std::size_t i = 0; i < nRows; ++i) {
            const CBackupExportRow row = rowAt(i);
            out += BackupStateName(row.eState);
            out += ',';
            AppendCsvSide(row.pSource, scratch, out);
            out += ',';
            AppendCsvSide(row.pTarget, scratch, out);
            out += csvEnd;
        }
        return;
    }
    case EExportFormat::Json:
        out += bIncomplete ? "{\"incomplete\":true,\"backup\":[" : "{\"backup\":[";
        for (std::size_t i = 0; i < nRows; ++i) {
            const CBackupExportRow row = rowAt(i);
            out += i == 0 ? "\n{\"state\":\"" : ",\n{\"state\":\"";
            out += BackupStateName(row.eState);
            out += "\",\"source\":";
            AppendJsonSide(row.pSource, scratch, out);
            out += ",\"target\":";
            AppendJsonSide(row.pTarget, scratch, out);
            out += '}';
        }
        out += nRows == 0 ? "]}\n" : "\n]}\n";
        return;
    }
}

bool ExportBackupToFile(const std::string& path, std::size_t nRows, const BackupRowAt& rowAt,
                        EExportFormat format, EExistingFile existing, bool bIncomplete,
                        std::string& strError) {
    std::string text;
    try {
        AppendBackupExport(nRows, rowAt, format, bIncomplete, text);
    } catch (const std::bad_alloc&) {
        strError = "cannot write " + path + ": not enough memory for the export of " +
                   std::to_string(nRows) + " files";
        return false;
    }
    return WriteFileSafely(path, text, existing, strError);
}
