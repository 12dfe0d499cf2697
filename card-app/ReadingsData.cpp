#include "card-app/ReadingsData.h"

#include "card-app/CodeTable.h"
#include "card-app/Global.h"
#include "card-app/SqlDialect.h"
#include "platform/text/Encoding.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <QSqlDriver>

#include <sqlite3.h>
#include <dlfcn.h>
#include <mutex>

namespace halvrest {
namespace {

QString TextOf(const QVariant& v)
{
    if (v.isNull()) return QString();
    if (v.metaType().id() == QMetaType::QDateTime) return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return v.toString();
}

}  // namespace

std::string GbkFromQString(QStringView text)
{
    std::string out;
    plat::text::AppendUtf16AsGbk(std::u16string_view(text.utf16(), static_cast<std::size_t>(text.size())), out);
    return out;
}

QString QStringFromGbk(std::string_view gbk)
{
    std::u16string out;
    plat::text::AppendGbkAsUtf16(gbk, out);
    return QString::fromUtf16(out.data(), static_cast<qsizetype>(out.size()));
}

void CardFieldValueInto(QStringView value, int field, std::string& out)
{
    out.clear();
    const QStringView trimmed = value.trimmed();
    plat::text::AppendUtf16AsGbk(std::u16string_view(trimmed.utf16(), static_cast<std::size_t>(trimmed.size())), out);
    const std::size_t limit = static_cast<std::size_t>(kCardFieldWidths[field] - 1);
    if (out.size() > limit) out.resize(plat::text::CutGbk(out, limit).size());
}

std::string CardFieldValue(QStringView value, int field)
{
    std::string out;
    CardFieldValueInto(value, field, out);
    return out;
}

char* CardRecordField(TCardRecord& r, int field)
{
    int offset = 0;
    for (int f = 0; f < field; ++f) offset += kCardFieldWidths[f];
    return reinterpret_cast<char*>(&r) + offset;
}

const char* CardRecordField(const TCardRecord& r, int field)
{
    return CardRecordField(const_cast<TCardRecord&>(r), field);
}

void TCardRecordArr2::clear()
{
    rows_.clear();
    rows_.shrink_to_fit();
    chunks_.clear();
    chunkUsed_ = chunkSize_ = 0;
}

char* TCardRecordArr2::Allocate(std::size_t bytes)
{
    if (chunks_.empty() || chunkUsed_ + bytes > chunkSize_) {
        chunkSize_ = std::max<std::size_t>(bytes, 1 << 20);
        chunks_.push_back(std::unique_ptr<char[]>(new char[chunkSize_]));
        chunkUsed_ = 0;
    }
    char* p = chunks_.back().get() + chunkUsed_;
    chunkUsed_ += bytes;
    return p;
}

void TCardRecordArr2::Append(const std::array<std::string_view, kCardFieldCount>& fields)
{
    std::size_t total = 0;
    for (int f = 0; f < kCardFieldCount; ++f) {
        std::size_t n = fields[f].size();
        std::size_t limit = static_cast<std::size_t>(kCardFieldWidths[f] - 1);
        total += (n < limit ? n : limit) + 1;
    }
    char* base = Allocate(total);
    TCardRow row;
    row.base = base;
    std::size_t at = 0;
    for (int f = 0; f < kCardFieldCount; ++f) {
        std::size_t n = fields[f].size();
        std::size_t limit = static_cast<std::size_t>(kCardFieldWidths[f] - 1);
        if (n > limit) n = limit;
        row.offset[f] = static_cast<std::uint16_t>(at);
        if (n) std::memcpy(base + at, fields[f].data(), n);
        // A NUL inside the value ends the field there, as in the record.
        base[at + n] = '\0';
        at += n + 1;
    }
    rows_.push_back(row);
}

void TCardRecordArr2::Append(const TCardRecord& record)
{
    std::array<std::string_view, kCardFieldCount> fields;
    for (int f = 0; f < kCardFieldCount; ++f) {
        const char* p = CardRecordField(record, f);
        fields[f] = std::string_view(p, strnlen(p, static_cast<std::size_t>(kCardFieldWidths[f] - 1)));
    }
    Append(fields);
}

TCardRecord TCardRecordArr2::Record(std::size_t row) const
{
    TCardRecord r;
    std::memset(&r, 0, sizeof r);
    for (int f = 0; f < kCardFieldCount; ++f) {
        const char* src = Field(row, f);
        std::size_t n = strnlen(src, static_cast<std::size_t>(kCardFieldWidths[f] - 1));
        if (n) std::memcpy(CardRecordField(r, f), src, n);
    }
    return r;
}

void TCardRecordArr2::KeepRows(const std::vector<bool>& keep)
{
    std::size_t out = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (i < keep.size() && keep[i]) rows_[out++] = rows_[i];
    rows_.resize(out);
}

void LoadCardRecords(QSqlQuery& query, TCardRecordArr2& records, int& count)
{
    records.clear();
    std::array<std::string, kCardFieldCount> values;
    std::array<std::string_view, kCardFieldCount> views;
    while (query.next()) {
        values[cfIdCardNo] = CardFieldValue(TextOf(query.value(0)), cfIdCardNo);
        values[cfName] = CardFieldValue(TextOf(query.value(1)), cfName);
        values[cfSex] = CardFieldValue(TextOf(query.value(2)), cfSex);
        values[cfNation] = CardFieldValue(TextOf(query.value(3)), cfNation);
        values[cfBorn] = CardFieldValue(TextOf(query.value(4)), cfBorn);
        values[cfAddress] = CardFieldValue(TextOf(query.value(5)), cfAddress);
        values[cfGrantDept] = CardFieldValue(TextOf(query.value(6)), cfGrantDept);
        values[cfUsefulLife] = CardFieldValue(TextOf(query.value(7)) + QStringLiteral("～") + TextOf(query.value(8)), cfUsefulLife);
        values[cfReadTime] = CardFieldValue(TextOf(query.value(9)), cfReadTime);
        values[cfAddAddress1] = CardFieldValue(TextOf(query.value(10)), cfAddAddress1);
        values[cfAddAddress2] = CardFieldValue(TextOf(query.value(11)), cfAddAddress2);
        values[cfDeptCode] = CardFieldValue(TextOf(query.value(12)), cfDeptCode);
        values[cfDeptName] = CardFieldValue(TextOf(query.value(13)), cfDeptName);
        values[cfBlackFlag] = CardFieldValue(TextOf(query.value(14)), cfBlackFlag);
        for (int f = 0; f < kCardFieldCount; ++f) views[f] = values[f];
        records.Append(views);
    }
    query.finish();
    count = static_cast<int>(records.size());
}

namespace {

// The library Qt's SQLite driver calls into: the version it reports, and the address its plugin
// resolves sqlite3_libversion to (null when the plugin has its own, hidden copy).
struct DriverSqlite {
    QString version;
    const void* libversion = nullptr;
};

DriverSqlite DriverSqliteOf(const QSqlDatabase& db)
{
    DriverSqlite d;
    d.version = DatabaseVersion(db);
    // The driver object's class lives in the plugin: its vtable names the plugin's file.
    Dl_info info{};
    const void* vtable = *reinterpret_cast<void* const*>(db.driver());
    if (::dladdr(vtable, &info) && info.dli_fname) {
        if (void* plugin = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
            d.libversion = ::dlsym(plugin, "sqlite3_libversion");
            ::dlclose(plugin);
        }
    }
    return d;
}

// A column's UTF-8 text as UTF-16 into buf.
void DecodeUtf8Into(sqlite3_stmt* stmt, int column, std::u16string& buf)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    const int n = sqlite3_column_bytes(stmt, column);
    plat::text::DecodeUtf8(std::string_view(reinterpret_cast<const char*>(text), text ? static_cast<std::size_t>(n) : 0), buf);
}

// The connection's sqlite3 handle, only when Qt's driver uses the very SQLite library this program
// is linked with (two copies of SQLite on one handle would corrupt it); else null.
sqlite3* SqliteHandle(const QSqlDatabase& db)
{
    if (db.driverName() != u"QSQLITE" || !db.driver()) return nullptr;
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0) return nullptr;
    sqlite3* handle = *static_cast<sqlite3* const*>(h.data());
    if (!handle || !SqliteDriverUsesLinkedLibrary(db)) return nullptr;
    return handle;
}

}  // namespace

bool SameSqliteLibrary(const QString& driverVersion, const void* driverLibversion)
{
    return driverLibversion != nullptr && driverLibversion == reinterpret_cast<const void*>(&sqlite3_libversion) &&
           driverVersion == QString::fromLatin1(sqlite3_libversion());
}

bool SqliteDriverUsesLinkedLibrary(const QSqlDatabase& db)
{
    if (db.driverName() != u"QSQLITE" || !db.driver() || !db.isOpen()) return false;
    // The plugin is loaded once per process; the answer does not change.
    static std::once_flag once;
    static bool same = false;
    std::call_once(once, [&] {
        const DriverSqlite d = DriverSqliteOf(db);
        same = SameSqliteLibrary(d.version, d.libversion);
    });
    return same;
}

bool QueryCardRecords(QSqlDatabase db, const TBuiltQuery& query, TCardRecordArr2& records, int& count, QString* error)
{
    sqlite3* h = SqliteHandle(db);
    if (!h) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        bool ok = q.prepare(query.Sql);
        if (ok) {
            for (const QVariant& v : query.Params) q.addBindValue(v);
            ok = q.exec();
        }
        if (!ok) {
            if (error) *error = q.lastError().text();
            return false;
        }
        LoadCardRecords(q, records, count);
        return true;
    }
    sqlite3_stmt* stmt = nullptr;
    const QByteArray sql = query.Sql.toUtf8();
    if (sqlite3_prepare_v2(h, sql.constData(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        if (error) *error = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_finalize(stmt);
        return false;
    }
    for (int i = 0; i < query.Params.size(); ++i) {
        const QByteArray v = query.Params[i].toString().toUtf8();
        sqlite3_bind_text(stmt, i + 1, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    // The first step runs before the previous rows go, so a statement that cannot start (a locked
    // database, an error at run time) leaves the list as it was. Then the previous rows go first:
    // two large lists never sit in memory together.
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        if (error) *error = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_finalize(stmt);
        return false;
    }
    TCardRecordArr2& loaded = records;
    loaded.clear();
    std::u16string buf, life;
    std::array<std::string, kCardFieldCount> values;
    std::array<std::string_view, kCardFieldCount> views;
    auto column = [&](int c, int field) {
        DecodeUtf8Into(stmt, c, buf);
        CardFieldValueInto(QStringView(buf.data(), static_cast<qsizetype>(buf.size())), field, values[field]);
    };
    static constexpr int kColumnField[] = {cfIdCardNo, cfName, cfSex, cfNation, cfBorn, cfAddress, cfGrantDept};
    for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
        for (int c = 0; c < 7; ++c) column(c, kColumnField[c]);
        DecodeUtf8Into(stmt, 7, life);
        life += u'～';
        DecodeUtf8Into(stmt, 8, buf);
        life += buf;
        CardFieldValueInto(QStringView(life.data(), static_cast<qsizetype>(life.size())), cfUsefulLife, values[cfUsefulLife]);
        column(9, cfReadTime);
        column(10, cfAddAddress1);
        column(11, cfAddAddress2);
        column(12, cfDeptCode);
        column(13, cfDeptName);
        column(14, cfBlackFlag);
        for (int f = 0; f < kCardFieldCount; ++f) views[f] = values[f];
        loaded.Append(views);
    }
    if (rc != SQLITE_DONE) {
        if (error) *error = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_finalize(stmt);
        records.clear();
        count = 0;
        return false;
    }
    sqlite3_finalize(stmt);
    count = static_cast<int>(records.size());
    return true;
}

int CompareCardRecords(const TCardRow& a, const TCardRow& b, int column, bool ascending)
{
    return CompareDirected(a.Field(column), b.Field(column), ascending);
}

namespace {

// A row with the first 16 bytes of its sort field as two big-endian words: comparing the words
// orders as the byte-wise compare does, so most compares never leave this array.
struct TKeyedRow {
    std::uint64_t key[2];
    TCardRow row;
};

std::uint64_t BigEndianWord(const unsigned char* p)
{
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | p[i];
    return w;
}

int CompareKeyed(const TKeyedRow& a, const TKeyedRow& b, int column, bool ascending)
{
    int r;
    if (a.key[0] != b.key[0]) {
        r = a.key[0] < b.key[0] ? -1 : 1;
    } else if (a.key[1] != b.key[1]) {
        r = a.key[1] < b.key[1] ? -1 : 1;
    } else if ((a.key[1] & 0xFF) == 0) {
        r = 0;  // both texts end within the first 16 bytes
    } else {
        r = std::strcmp(a.row.Field(column) + 16, b.row.Field(column) + 16);
        r = (r > 0) - (r < 0);
    }
    return ascending ? r : -r;
}

}  // namespace

void SortCardRecordsByColumn(TCardRecordArr2& records, int column, bool ascending)
{
    if (column < 0 || column >= kCardFieldCount) column = 0;
    if (records.size() < 2) return;
    std::vector<TCardRow>& rows = records.Rows();
    std::vector<TKeyedRow> keyed(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        unsigned char bytes[16] = {};
        const char* f = rows[i].Field(column);
        for (int k = 0; k < 16 && f[k]; ++k) bytes[k] = static_cast<unsigned char>(f[k]);
        keyed[i].key[0] = BigEndianWord(bytes);
        keyed[i].key[1] = BigEndianWord(bytes + 8);
        keyed[i].row = rows[i];
    }
    // The same quicksort over the keyed copies; the compare gives the same results as
    // CompareCardRecords, so the order is the one the rows themselves would get.
    SortCardRecords(keyed, 0, static_cast<long long>(keyed.size()) - 1,
                    [column, ascending](const TKeyedRow& a, const TKeyedRow& b) {
                        return CompareKeyed(a, b, column, ascending);
                    });
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].row;
}

QString LikeContains(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped.append('%');
    for (QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_') escaped.append(u'\\');
        escaped.append(c);
    }
    escaped.append('%');
    return escaped;
}

TBuiltQuery BuildPeopleQuery(const QString& baseStatement, const TPeopleConditions& c)
{
    TBuiltQuery q;
    QStringList where;
    auto contains = [&](const char* column, const QString& value) {
        where.append(QStringLiteral("%1 like ? escape '\\'").arg(QLatin1String(column)));
        q.Params.append(LikeContains(value));
    };
    const QString name = c.Name.trimmed();
    if (!name.isEmpty()) contains("Name", name);
    if (!c.Sex.isEmpty()) {
        where.append(QStringLiteral("Sex = ?"));
        q.Params.append(c.Sex);
    }
    if (!c.Nation.isEmpty()) contains("Nation", c.Nation);
    const QString address = c.Address.trimmed();
    if (!address.isEmpty()) contains("Address", address);
    const QString id = c.IdCardNo.trimmed();
    if (!id.isEmpty()) contains("IdCardNo", id);
    const QString dept = c.GrantDept.trimmed();
    if (!dept.isEmpty()) contains("GrantDept", dept);
    if (c.Born) {
        where.append(QStringLiteral("Born = ?"));
        q.Params.append(c.Born->toString(QStringLiteral("yyyy-MM-dd")));
    }
    if (c.UsefulLifeBegin) {
        where.append(QStringLiteral("UsefulLifeBegin >= ?"));
        q.Params.append(c.UsefulLifeBegin->toString(QStringLiteral("yyyyMMdd")));
    }
    if (c.UsefulLifeEnd) {
        where.append(QStringLiteral("UsefulLifeEnd < ?"));
        q.Params.append(c.UsefulLifeEnd->toString(QStringLiteral("yyyyMMdd")));
    }
    q.Sql = baseStatement;
    if (!where.isEmpty()) q.Sql += QStringLiteral(" where ") + where.join(QStringLiteral(" and "));
    return q;
}

int DeleteCardRow(QSqlQuery& q, int listMode, const TCardRow& row, QString* error)
{
    const QString sql = listMode == 0 ? QStringLiteral("delete from IdCardInfo where IdCardNo = ? and ReadTime = ?")
                                      : QStringLiteral("delete from BlackIdCardInfo where IdCardNo = ? and Name = ?");
    bool ok = q.lastQuery() == sql || q.prepare(sql);
    if (ok) {
        q.addBindValue(QStringFromGbk(row.Field(cfIdCardNo)));
        q.addBindValue(QStringFromGbk(row.Field(listMode == 0 ? cfReadTime : cfName)));
        ok = q.exec();
    }
    if (!ok) {
        if (error) *error = q.lastError().text();
        return -1;
    }
    return q.numRowsAffected();
}

int DeleteCardRow(QSqlDatabase db, int listMode, const TCardRow& row, QString* error)
{
    QSqlQuery q(db);
    return DeleteCardRow(q, listMode, row, error);
}

}  // namespace halvrest
