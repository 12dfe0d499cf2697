-- Station database on a PostgreSQL server, shared by several stations. The same tables, columns and
-- indexes as schema.sql; photos are bytea. Run once per database by scripts/lay-station.sh (psql,
-- ON_ERROR_STOP); running it again changes nothing. Times are stored as text "YYYY-MM-DD HH:MM:SS".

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
    photo           BYTEA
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
    photo           BYTEA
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
    SELECT n, 111 + n, 2 FROM generate_series(1, 8) AS n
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

-- Policy documents; one numbering for both kinds. The flag is 0 or 1 as on SQLite, so the station's
-- statements bind it alike on both; the unique index makes two stations' new documents take
-- different numbers (the second one's insert fails and is retried with the next number).
CREATE TABLE IF NOT EXISTS CardPolicy (
    FileIndex    INTEGER NOT NULL UNIQUE,
    FileName     VARCHAR(255),
    FileContent  TEXT,
    ModifiedDate VARCHAR(19),
    IsIndividual SMALLINT NOT NULL DEFAULT 0
);
