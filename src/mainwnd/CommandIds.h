#pragma once

/// The numbers of the window's commands. They name the actions (`CMainFrame::Action`), the help
/// topics of the commands ("context-<number>" in the help page) and match the numbers the
/// rest of the program uses for them.
namespace TovCommand {
enum ECommand : int {
    // Actions menu
    Reset = 32771,
    CheckAll = 32794,
    RemoveChecks = 32795,
    DeleteChecked = 32796,
    MoveChecked = 32797,
    UseTrash = 32800,
    // The target list's context menu
    CheckSelected = 32801,
    UncheckSelected = 32802,
    InvertChecks = 32803,
    // Sources without a match, and the results as a file
    ShowUnmatched = 32804,
    CopyUnmatched = 32805,
    ExportResults = 32806,
    // Links in place of copies (Actions menu), and undo (Edit menu)
    ReplaceWithLinks = 32807,
    ReplaceWithClones = 32808,
    UndoLastCommand = 32809,
    // Checks by a rule (Actions menu)
    CheckTargets = 32810,
    // A backup checked file by file against its source (Actions menu)
    CheckBackup = 32811,
    // The contents remembered between searches, and catalogues (File menu)
    ForgetContents = 32812,
    SaveCatalogue = 32813,
    AddCatalogue = 32814,
    // View menu
    ShowGrid = 32772,
    FullRowSelect = 32773,
    ShowSelAlways = 32774,
    RelationShowAll = 32775,
    RelationShowRelated = 32776,
    RelationSelectRelated = 32777,
    UpOneLevelSource = 32778,
    UpOneLevelTarget = 32779,
    SortSourceName = 32782,
    SortSourceAscending = 32783,
    SortSourceDescending = 32784,
    SortSourceFolder = 32785,
    SortSourceSize = 32786,
    SortSourceDate = 32787,
    SortTargetName = 32788,
    SortTargetFolder = 32789,
    SortTargetSize = 32790,
    SortTargetDate = 32791,
    SortTargetAscending = 32792,
    SortTargetDescending = 32793,
    // Toolbar drop-down buttons
    ViewDropDown = 101,
    RelationshipDropDown = 102,
    // The start bar's Start/Stop button, and its item in the Actions menu (F5)
    StartStop = 1006,
    // Standard commands
    AppAbout = 57664,
    AppExit = 57665,
    HelpTopics = 57670,
    NextPane = 57680,
    PrevPane = 57681,
};
} // namespace TovCommand
