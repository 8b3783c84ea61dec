#pragma once

#include "engine/BackupCheck.h"
#include "engine/FileEntry.h"
#include "engine/ResultExport.h"

#include <cstddef>
#include <functional>
#include <string>

// Exporting the states of a check of a backup, by the rules of the result export
// (`engine/ResultExport.h`): the same CSV quoting and CR LF line ends, the same JSON strings,
// the same reversible text of a path (`\\` and `\xHH`), the same ISO 8601 local times and the
// same mark of incomplete results.
//
// CSV columns: state,source_path,source_size,source_modified,target_path,target_size,
// target_modified; the state is "same", "differs", "missing" or "extra" (`BackupStateName`),
// and a side the row does not have (the target of a missing file, the source of an extra one)
// has three empty fields.
//
// JSON: {"backup":[{"state":S,"source":F,"target":F},...]}, one record a line, F being
// {"path":P,"size":N,"modified":T} as the export writes a file, or null for a side the row
// does not have. Incomplete results begin the object with "incomplete":true.

/// One record of the export: the state and the two files (not owned; null for a side the
/// record does not have).
struct CBackupExportRow {
    EBackupState eState = EBackupState::Same;
    const CFileEntry* pSource = nullptr;
    const CFileEntry* pTarget = nullptr;
};

/// Fills record `i` of an export; the entries it points at must stay valid until the next call.
using BackupRowAt = std::function<CBackupExportRow(std::size_t i)>;

/// The text of the export of `nRows` records, in order, appended to `out`.
void AppendBackupExport(std::size_t nRows, const BackupRowAt& rowAt, EExportFormat format,
                        bool bIncomplete, std::string& out);

/// Writes the export to the file `path` through `WriteFileSafely` (the path holds its old file
/// or the whole export, never a part; links, folders and devices are refused). The text is
/// made in memory first: about 200 bytes a record. False with the reason in `strError`.
bool ExportBackupToFile(const std::string& path, std::size_t nRows, const BackupRowAt& rowAt,
                        EExportFormat format, EExistingFile existing, bool bIncomplete,
                        std::string& strError);
