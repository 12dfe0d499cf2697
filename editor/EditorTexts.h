// The editor's own texts: captions, messages and questions shown to the user.
#pragma once

namespace brenwick::texts {

inline constexpr const char* SMainCaption = "Sarnov Database Utility";
inline constexpr const char* SVrkFilter = "VRK files (*.vrk)|*.vrk";
inline constexpr const char* SNotConnected = "Not connected";
inline constexpr const char* SConnected = "Connected";
inline constexpr const char* SClosedBecause = "Closed: ";
inline constexpr const char* SShared = "Shared";
inline constexpr const char* SExclusive = "Exclusive";
inline constexpr const char* SReadWrite = "Read/Write";
inline constexpr const char* SReadOnly = "Read only";
inline constexpr const char* STransactionCommitted = "Transaction committed";
inline constexpr const char* STransactionCanceled = "Transaction canceled";
inline constexpr const char* SActiveTransaction =
    "There is an active transaction. Do you want to commit the transaction?";
inline constexpr const char* SKeysDoNotMatch = "The master key/password values do not match";
inline constexpr const char* SDatabaseExists1 = "The database ";
inline constexpr const char* SDatabaseExists2 = " already exists. Overwrite existing database?";
inline constexpr const char* SCopyTitle = "Copy database";
inline constexpr const char* SCopyPrompt = "Enter a new name for the database";
inline constexpr const char* SFileExists1 = "The file ";
inline constexpr const char* SFileExists2 = " exists. Overwrite existing file?";
inline constexpr const char* SCopied = "The database was successfully copied";
inline constexpr const char* SRebuildConnected = "Cannot rebuild a connected database";
inline constexpr const char* SRebuilding = "Rebuilding database ";
inline constexpr const char* SRebuilt = "Database Rebuilt";
inline constexpr const char* SRebuildLost1 = "Records that could not be read and are not in the rebuilt database: ";
inline constexpr const char* SRebuildTable = "Table %1: %2 records copied, %3 lost, %4 values or records not converted";
inline constexpr const char* SRebuildTableUnreadable = "Table %1: the table could not be read; its records are lost";
inline constexpr const char* SOpenDamaged = "The database was opened, but the file is damaged:\n";
inline constexpr const char* SChangePasswordCaption = "Change user password";
inline constexpr const char* SPasswordSaved = "The new password has been saved";
inline constexpr const char* SPasswordsDiffer = "The passwords entered do not match";
inline constexpr const char* STableDeleted1 = "The table ";
inline constexpr const char* STableDeleted2 = " has been deleted";
inline constexpr const char* SCannotDelete =
    "Unable to delete table - the table cannot be opened for exclusive access";
inline constexpr const char* SCannotRestructure =
    "Unable to restructure table - the table cannot be opened for exclusive access";
inline constexpr const char* SRestructuring = " Restructuring table ";
inline constexpr const char* SAbout1 = "Sarnov Database Engine V ";
inline constexpr const char* SAbout2 = "Dorrel Release 1 May 11, 2003";
inline constexpr const char* SNewVersion = "1.41.02";
inline constexpr const char* SAdminPasswordVariable = "SARNOV_INITIAL_ADMIN_PASSWORD";
inline constexpr const char* SFirstUser =
    "This database uses user and group management and has no users yet. Its first user is \"administrator\" "
    "(group \"administrators\"): log on as administrator with the initial administrator password. That password "
    "is the environment variable SARNOV_INITIAL_ADMIN_PASSWORD when it is set, else the engine's default named "
    "in the help (Users and passwords). Change it at once with Database Security > Change Logon Password.";
inline constexpr const char* SHelpNoBrowser = "No browser could be opened to show the help. Its page is the file\n";
inline constexpr const char* SHelpMissing = "The help page is not installed. It belongs here:\n";
inline constexpr const char* SAnsiSort = "ANSI sort order";
inline constexpr const char* SAsciiSort = "ASCII sort order";

// Opened-database window and properties.
inline constexpr const char* SDatabaseCaption = "Database";
inline constexpr const char* SVrkDatabasesFilter = "Vrk databases (*.vrk)|*.vrk";
inline constexpr const char* SSqlFilter =
    "SQL Queries (*.txt)|*.txt|SQL Queries (*.sql)|*.sql|All Files (*.*)|*.*";
inline constexpr const char* SConfirmDeleteTable = "Confirm delete of the table - ";
inline constexpr const char* SAllDataLost = ". All data will be lost";
inline constexpr const char* SRenameTitle = "Rename table";
inline constexpr const char* SRenamePrompt = "Enter a new name for the table - ";
inline constexpr const char* STableNameTooLong1 = "The table name exceeds the maximum length of ";
inline constexpr const char* STableNameTooLong2 = " characters.";
inline constexpr const char* SPropertiesCaption = "Database Properties";

// Table data window and its dialogs.
inline constexpr const char* SRecordOf = "Record %1 of %2";
inline constexpr const char* SSaveChangesQuestion =
    "The table has been modified but not saved. Do you want to save changes?";
inline constexpr const char* SNotViewable = " is not a valid field to display in this viewer";
inline constexpr const char* SPlainMemo = "Plain memo";
inline constexpr const char* SImage = "Image";
inline constexpr const char* SFormattedMemo = "Formatted memo";
inline constexpr const char* SMemoOpenFilter =
    "Text files (*.txt)|*.txt|Rich text files(*.rtf)|*.rtf|all files (*.*)|*.*";
inline constexpr const char* SImageOpenFilter = "Image files (*.bmp)|*.bmp";
inline constexpr const char* SNotAnImage1 = "The file ";
inline constexpr const char* SNotAnImage2 = " is not a picture this program can read; the field was not changed";
inline constexpr const char* SSaveChangesToField = "Save changes to field ";

// Structure editor and index dialog.
inline constexpr const char* SUnknownFieldType = "Invalid/Unknown field type specified";
inline constexpr const char* SInvalidFieldSize = "Invalid field size specified (Valid range: 0 < Size < ";
inline constexpr const char* SFieldNameTooLong =
    "Field name is greater than the maximum length allowed (0 < Length < ";
inline constexpr const char* SFieldIDNotFound = "FieldID not found: ";
inline constexpr const char* SUnnamed = "<unnamed>";
inline constexpr const char* SIndexExists1 = "An index named '";
inline constexpr const char* SIndexExists2 = "' already exists";
inline constexpr const char* SNoIndexFields = "No fields have been specified for this index";
inline constexpr const char* SOtherPrimary1 = "Another index (Name: ";
inline constexpr const char* SOtherPrimary2 = ") has been specified as the primary index";
inline constexpr const char* SNewTableTitle = "New table name";
inline constexpr const char* SNewTablePrompt = "Enter a name for the table";
inline constexpr const char* SNoSourceTable = "No source table is assigned";
inline constexpr const char* STableCreated = "The table has been created";
inline constexpr const char* STableRestructured = "The table has been restructured";
inline constexpr const char* STableRestructuredErrors =
    "The table has been restructured, with data conversion errors reported.";
inline constexpr const char* SDetailsInLog = "Detailed error messages can be found in the log";
inline constexpr const char* SNotRestructured = "The table could not be restructured";
inline constexpr const char* SLossOfData = "Restructure may involve a loss of data. Proceed?";
inline constexpr const char* SChangeOfData = "Restructure may involve a change of data. Proceed?";
inline constexpr const char* SImportClosesQueries =
    "Importing closes every window. The SQL typed into the query windows will be lost unless saved first. "
    "Close them and import?";
inline constexpr const char* SDiscardStructure = "The table design has been changed. Close without saving it?";

}  // namespace brenwick::texts
