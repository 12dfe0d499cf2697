-- Station database (SQLite). The installation step creates the database file from this script;
-- the station itself only opens it. Times are stored as text "YYYY-MM-DD HH:MM:SS".
PRAGMA journal_mode = WAL;

-- Readings: one row per successful read.
CREATE TABLE IF NOT EXISTS IdCardInfo (
    IdCardNo        VARCHAR(36),
    Name            VARCHAR(30),
    Sex             VARCHAR(10),
    Nation          VARCHAR(20),
    Born            VARCHAR(10),
    Address         VARCHAR(70),
    GrantDept       VARCHAR(30),
    UsefulLifeBegin VARCHAR(16),
    UsefulLifeEnd   VARCHAR(16),
    ReadTime        VARCHAR(19),
    AddAddress1     VARCHAR(70),
    AddAddress2     VARCHAR(70),
    DeptCode        VARCHAR(20),
    DeptName        VARCHAR(100),
    BlackFlag       VARCHAR(2),
    photo           BLOB
);
CREATE INDEX IF NOT EXISTS IdCardInfo_IdCardNo ON IdCardInfo (IdCardNo);
CREATE INDEX IF NOT EXISTS IdCardInfo_ReadTime ON IdCardInfo (ReadTime);
CREATE INDEX IF NOT EXISTS IdCardInfo_Name ON IdCardInfo (Name);

-- Blacklist: the columns of the readings, one row per ID number.
CREATE TABLE IF NOT EXISTS BlackIdCardInfo (
    IdCardNo        VARCHAR(36) UNIQUE,
    Name            VARCHAR(30),
    Sex             VARCHAR(10),
    Nation          VARCHAR(20),
    Born            VARCHAR(10),
    Address         VARCHAR(70),
    GrantDept       VARCHAR(30),
    UsefulLifeBegin VARCHAR(16),
    UsefulLifeEnd   VARCHAR(16),
    ReadTime        VARCHAR(19),
    AddAddress1     VARCHAR(70),
    AddAddress2     VARCHAR(70),
    DeptCode        VARCHAR(20),
    DeptName        VARCHAR(100),
    BlackFlag       VARCHAR(2),
    photo           BLOB
);
CREATE INDEX IF NOT EXISTS BlackIdCardInfo_ReadTime ON BlackIdCardInfo (ReadTime);
CREATE INDEX IF NOT EXISTS BlackIdCardInfo_Name ON BlackIdCardInfo (Name);

-- Settings and password: exactly one row is used.
CREATE TABLE IF NOT EXISTS AuthSet (
    AuthOption VARCHAR(4),
    PassWd     VARCHAR(255),
    SysObj     VARCHAR(5),
    DeptCode   VARCHAR(20),
    DeptName   VARCHAR(100)
);
-- No password is asked for anything until the operator sets a password and the flags.
INSERT INTO AuthSet (AuthOption, PassWd, SysObj, DeptCode, DeptName)
    SELECT '0000', '', '00000', '', '' WHERE NOT EXISTS (SELECT 1 FROM AuthSet);

-- Hot keys: name 1-8 (field), tab (virtual-key code), sec_tab (0 none, 1 Alt, 2 Ctrl, 4 Shift).
CREATE TABLE IF NOT EXISTS ManInput (
    name    INTEGER NOT NULL,
    tab     INTEGER NOT NULL,
    sec_tab INTEGER NOT NULL
);
-- Ctrl+F1 to Ctrl+F8.
INSERT INTO ManInput (name, tab, sec_tab)
    SELECT n, 111 + n, 2 FROM (
        SELECT 1 AS n UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4
        UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8)
    WHERE NOT EXISTS (SELECT 1 FROM ManInput);

-- Automatic typing: one row per field to type into a window.
CREATE TABLE IF NOT EXISTS IDCardInput (
    WinName       VARCHAR(49),
    InputPosition INTEGER,
    ProjectName   VARCHAR(20),
    ProjectSerial INTEGER,
    RowCh         INTEGER,
    RowChName     VARCHAR(20),
    TabTime       INTEGER,
    InputTime     INTEGER
);

-- Policy documents; one numbering for both kinds.
CREATE TABLE IF NOT EXISTS CardPolicy (
    FileIndex    INTEGER NOT NULL UNIQUE,
    FileName     VARCHAR(255),
    FileContent  TEXT,
    ModifiedDate VARCHAR(19),
    IsIndividual BOOLEAN NOT NULL DEFAULT 0
);
