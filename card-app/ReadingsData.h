#pragma once
// Stored readings as the list holds them: the row record with its field widths, the packed row
// array, the query builder for the condition dialogs, loading, sorting and deleting rows.
#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSqlQuery;

namespace halvrest {

// ---------- GBK text ----------

// Fast table-driven conversions between Qt text and GBK bytes (characters GBK lacks become '?').
std::string GbkFromQString(QStringView text);
QString QStringFromGbk(std::string_view gbk);
inline QString QStringFromGbk(const char* gbk) { return QStringFromGbk(std::string_view(gbk ? gbk : "")); }

// ---------- one list row ----------

#pragma pack(push, 1)
// One list row: every field is GBK text ending at a NUL.
struct TCardRecord {
    char IdCardNo[21];
    char Name[31];
    char Sex[5];
    char Nation[5];
    char Born[11];
    char Address[201];
    char GrantDept[201];
    char UsefulLife[41];
    char ReadTime[31];
    char AddAddress1[201];
    char AddAddress2[201];
    char DeptCode[21];
    char DeptName[101];
    char BlackFlag[3];
};
#pragma pack(pop)
static_assert(sizeof(TCardRecord) == 1074, "TCardRecord is 1074 bytes");

constexpr int kCardFieldCount = 14;
// Widths of the fields in their order; a value keeps at most width - 1 bytes.
constexpr std::array<int, kCardFieldCount> kCardFieldWidths = {21, 31, 5, 5, 11, 201, 201, 41, 31, 201, 201, 21, 101, 3};
enum TCardField {
    cfIdCardNo, cfName, cfSex, cfNation, cfBorn, cfAddress, cfGrantDept, cfUsefulLife, cfReadTime,
    cfAddAddress1, cfAddAddress2, cfDeptCode, cfDeptName, cfBlackFlag
};

// A value as a field keeps it: trimmed, converted to GBK and cut to the field's width less one
// byte, never in the middle of a two-byte character ("乌孜别克" keeps "乌孜" in a 5-byte field).
std::string CardFieldValue(QStringView value, int field);

char* CardRecordField(TCardRecord& r, int field);
const char* CardRecordField(const TCardRecord& r, int field);

// ---------- the list's rows ----------

// A row of the array: its fields lie one after the other, each ending at a NUL.
struct TCardRow {
    const char* base = nullptr;
    std::array<std::uint16_t, kCardFieldCount> offset{};
    const char* Field(int f) const { return base + offset[f]; }
};

// The listed rows in the order shown. Rows are packed (each field only as long as its text) so that
// a million rows fit in memory; a TCardRecord is made on demand.
class TCardRecordArr2 {
public:
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    void clear();
    void reserve(std::size_t n) { rows_.reserve(n); }

    // Appends a row from the 14 field values, already in field form (see CardFieldValue).
    void Append(const std::array<std::string_view, kCardFieldCount>& fields);
    void Append(const TCardRecord& record);

    const TCardRow& operator[](std::size_t i) const { return rows_[i]; }
    TCardRow& operator[](std::size_t i) { return rows_[i]; }
    const char* Field(std::size_t row, int field) const { return rows_[row].Field(field); }
    QString Text(std::size_t row, int field) const { return QStringFromGbk(Field(row, field)); }
    TCardRecord Record(std::size_t row) const;

    // Keeps the rows whose keep[i] is true, in their order.
    void KeepRows(const std::vector<bool>& keep);
    std::vector<TCardRow>& Rows() { return rows_; }

private:
    char* Allocate(std::size_t bytes);

    std::vector<TCardRow> rows_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t chunkUsed_ = 0;
    std::size_t chunkSize_ = 0;
};

// Fills the array from the open result (columns in the order of the base statements) and closes it.
void LoadCardRecords(QSqlQuery& query, TCardRecordArr2& records, int& count);

// Runs a built query and fills the array. On SQLite the statement runs straight on the connection's
// handle (every value still a bound parameter), which lists a million rows several times faster than
// going through QSqlQuery; other drivers take LoadCardRecords. False with the error on a failure;
// the previous rows stay when the statement cannot start.
struct TBuiltQuery;
// True when both name the SQLite library this program is linked with: the version it reports and
// the address of its sqlite3_libversion.
bool SameSqliteLibrary(const QString& driverVersion, const void* driverLibversion);
// True when Qt's SQLite driver for db calls the SQLite library this program is linked with, so
// that its handle may be used directly; the listing otherwise steps through QSqlQuery.
bool SqliteDriverUsesLinkedLibrary(const QSqlDatabase& db);

bool QueryCardRecords(QSqlDatabase db, const TBuiltQuery& query, TCardRecordArr2& records, int& count,
                      QString* error = nullptr);

// Directed byte-wise compare of the two rows' fields of the column (see CompareDirected).
int CompareCardRecords(const TCardRow& a, const TCardRow& b, int column, bool ascending);

// Quicksort of the rows by swapping whole rows; cmp(a, b) < 0 when a sorts first.
template <class Row, class Compare>
void SortCardRecords(std::vector<Row>& rows, long long l, long long r, Compare cmp)
{
    while (l < r) {
        long long i = l, j = r, p = (l + r) / 2;
        do {
            while (cmp(rows[i], rows[p]) < 0) ++i;
            while (cmp(rows[j], rows[p]) > 0) --j;
            if (i <= j) {
                std::swap(rows[i], rows[j]);
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j) SortCardRecords(rows, l, j, cmp);
        l = i;
    }
}
template <class Compare>
void SortCardRecords(TCardRecordArr2& records, Compare cmp)
{
    if (records.size() > 1) SortCardRecords(records.Rows(), 0, static_cast<long long>(records.size()) - 1, cmp);
}
// Sorts by one column in the given direction.
void SortCardRecordsByColumn(TCardRecordArr2& records, int column, bool ascending);

// ---------- the condition dialogs' query ----------

inline const char* const kReadingsBase =
    "select IdCardNo, Name, Sex, Nation, Born, Address, GrantDept, UsefulLifeBegin, UsefulLifeEnd, "
    "ReadTime, AddAddress1, AddAddress2, DeptCode, DeptName, BlackFlag from IdCardInfo";
inline const char* const kBlacklistBase =
    "select IdCardNo, Name, Sex, Nation, Born, Address, GrantDept, UsefulLifeBegin, UsefulLifeEnd, "
    "ReadTime, AddAddress1, AddAddress2, DeptCode, DeptName, BlackFlag from BlackIdCardInfo";

struct TPeopleConditions {
    QString Name;       // contains, after trimming
    QString Sex;        // equals the chosen name; empty: not chosen
    QString Nation;     // contains the chosen name; empty: not chosen
    QString Address;    // contains, after trimming
    QString IdCardNo;   // contains, after trimming
    QString GrantDept;  // contains, after trimming
    std::optional<QDate> Born;             // equals "YYYY-MM-DD"
    std::optional<QDate> UsefulLifeBegin;  // at least "YYYYMMDD"
    std::optional<QDate> UsefulLifeEnd;    // below "YYYYMMDD"
};

struct TBuiltQuery {
    QString Sql;
    QVariantList Params;
};

// The pattern for "contains text": '%' text '%', with '%', '_' and '\' of the text escaped by '\'.
QString LikeContains(const QString& text);
// The base statement with every set condition as a bound parameter, joined with AND.
TBuiltQuery BuildPeopleQuery(const QString& baseStatement, const TPeopleConditions& conditions);

// ---------- deleting ----------

// Deletes the database row behind one list row: readings (listMode 0) by IdCardNo and ReadTime,
// blacklist (listMode 1) by IdCardNo and Name. Returns the number of rows removed (-1 on an error).
int DeleteCardRow(QSqlDatabase db, int listMode, const TCardRow& row, QString* error = nullptr);
// Same with a query kept between calls, prepared on first use (for deleting many rows).
int DeleteCardRow(QSqlQuery& query, int listMode, const TCardRow& row, QString* error = nullptr);

}  // namespace halvrest
