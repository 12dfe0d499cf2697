// Stored readings: query builder, cut to width, sort state, deleting rows.
#include "card-app/DataModule.h"
#include "card-app/Global.h"
#include "card-app/MainWindow.h"
#include "card-app/Readings.h"
#include "card-app/StationContext.h"
#include "card-app/ReadingsData.h"
#include "ReadingsTestDb.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sqlite3.h>

using namespace halvrest;
using readings_test::MessageRecorder;
using readings_test::TestDb;

namespace {

struct QueryCase {
    const char* label;
    TPeopleConditions conditions;
    const char* where;
    QVariantList params;
};

TPeopleConditions With(std::function<void(TPeopleConditions&)> f)
{
    TPeopleConditions c;
    f(c);
    return c;
}

QStringList Ids(TReadingsPage& page)
{
    QStringList ids;
    for (int i = 0; i < page.Model->ItemCount(); ++i) ids.append(page.Model->index(i, 0).data().toString());
    return ids;
}

void SelectRows(TReadingsPage& page, std::initializer_list<int> rows)
{
    page.ListView1->clearSelection();
    for (int r : rows)
        page.ListView1->selectionModel()->select(page.Model->index(r, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

}  // namespace

TEST(ReadingsQuery, BuildsConditionsInOrderWithBoundParameters)
{
    const QDate d(2024, 3, 9);
    const std::vector<QueryCase> cases = {
        {"no condition lists all", {}, "", {}},
        {"blank name is no condition", With([](auto& c) { c.Name = "  "; }), "", {}},
        {"sex alone", With([](auto& c) { c.Sex = "男"; }), " where Sex = ?", {"男"}},
        {"name then sex", With([](auto& c) { c.Name = " 张 "; c.Sex = "男"; }),
         " where Name like ? escape '\\' and Sex = ?", {"%张%", "男"}},
        {"nation contains", With([](auto& c) { c.Nation = "朝鲜"; }), " where Nation like ? escape '\\'", {"%朝鲜%"}},
        {"operator's % and _ are literal", With([](auto& c) { c.Address = "50%_a\\b"; }),
         " where Address like ? escape '\\'", {"%50\\%\\_a\\\\b%"}},
        {"all fields in their order",
         With([&](auto& c) {
             c.Name = "a"; c.Sex = "女"; c.Nation = "汉"; c.Address = "b"; c.IdCardNo = "11"; c.GrantDept = "c";
             c.Born = d; c.UsefulLifeBegin = d; c.UsefulLifeEnd = d;
         }),
         " where Name like ? escape '\\' and Sex = ? and Nation like ? escape '\\' and Address like ? escape '\\' and "
         "IdCardNo like ? escape '\\' and GrantDept like ? escape '\\' and Born = ? and UsefulLifeBegin >= ? and "
         "UsefulLifeEnd < ?",
         {"%a%", "女", "%汉%", "%b%", "%11%", "%c%", "2024-03-09", "20240309", "20240309"}},
    };
    for (const auto& c : cases) {
        const TBuiltQuery q = BuildPeopleQuery(QString::fromLatin1(kReadingsBase), c.conditions);
        EXPECT_EQ(q.Sql, QString::fromLatin1(kReadingsBase) + QString::fromUtf8(c.where)) << c.label;
        EXPECT_EQ(q.Params, c.params) << c.label;
    }
}

TEST(ReadingsQuery, ListsMatchingRowsFromTheDatabase)
{
    TestDb db;
    MessageRecorder messages;
    db.AddReading("110101198001050011", "张三", "男", "朝鲜族", "2024-01-01 10:00:00");
    db.AddReading("110101198001050022", "张丽", "女", "汉", "2024-01-01 10:00:01");
    db.AddReading("110101198001050033", "李四", "男", "朝鲜", "2024-01-01 10:00:02");
    db.AddReading("110101198001050044", "王_五", "男", "汉", "2024-01-01 10:00:03");
    StationContext context;
    TReadingsPage page(context, db.db());
    const QString base = QString::fromLatin1(kReadingsBase);

    ASSERT_TRUE(page.ListPeople(base, With([](auto& c) { c.Sex = "男"; })));
    QStringList sexOnly = Ids(page);
    ASSERT_TRUE(page.ListPeople(base, With([](auto& c) { c.Name = "张"; c.Sex = "男"; })));
    EXPECT_EQ(Ids(page), QStringList{"110101198001050011"});
    EXPECT_EQ(sexOnly.size(), 3);

    ASSERT_TRUE(page.ListPeople(base, With([](auto& c) { c.Nation = "朝鲜"; })));
    EXPECT_EQ(Ids(page).size(), 2);  // "朝鲜族" contains "朝鲜"

    ASSERT_TRUE(page.ListPeople(base, With([](auto& c) { c.Name = "_"; })));
    EXPECT_EQ(Ids(page), QStringList{"110101198001050044"});  // "_" is not a wildcard

    // A fresh query lists by the last sorted column in the last direction: descending ID at start.
    ASSERT_TRUE(page.ListPeople(base, {}));
    EXPECT_EQ(Ids(page).first(), "110101198001050044");
    EXPECT_TRUE(messages.texts.isEmpty());

    // A statement that fails when it runs: the error is shown and the list keeps its rows.
    const QStringList before = Ids(page);
    EXPECT_FALSE(page.ListPeople(base + " where abs(-9223372036854775807 - 1) > 0", {}));
    EXPECT_EQ(Ids(page), before);
    EXPECT_EQ(messages.texts.size(), 1);
    messages.texts.clear();

    // An 18-digit number fits its column whole, also in a large font.
    const QFont oldFont = QApplication::font();
    QFont large = oldFont;
    large.setPixelSize(24);
    QApplication::setFont(large);
    {
        TReadingsPage largePage(context, db.db());
        const QFontMetrics metrics(largePage.ListView1->font());
        EXPECT_GT(largePage.ListView1->columnWidth(0), metrics.horizontalAdvance(QStringLiteral("110101198001050044")));
    }
    QApplication::setFont(oldFont);
    EXPECT_GE(page.ListView1->columnWidth(0), 136);
}

// The direct SQLite path is taken only when Qt's driver uses this program's SQLite library, and it
// lists exactly what the QSqlQuery path lists.
TEST(ReadingsQuery, DirectSqlitePathOnlyOnTheLinkedLibraryAndSameRowsEitherWay)
{
    const void* ours = reinterpret_cast<const void*>(&sqlite3_libversion);
    const QString version = QString::fromLatin1(sqlite3_libversion());
    static const int other = 0;
    struct Case {
        const char* what;
        QString version;
        const void* symbol;
        bool same;
    } cases[] = {
        {"the linked library", version, ours, true},
        {"a built-in copy, hidden", version, nullptr, false},
        {"a copy of the same version elsewhere", version, &other, false},
        {"another version", version + ".1", ours, false},
    };
    for (const Case& c : cases) EXPECT_EQ(SameSqliteLibrary(c.version, c.symbol), c.same) << c.what;

    TestDb db;
    db.AddReading("110101198001050011", "张三", "男", "汉", "2024-01-01 10:00:00");
    db.AddReading("110101198001050022", "", "", "", "2024-01-01 10:00:01");  // empty fields
    EXPECT_FALSE(SqliteDriverUsesLinkedLibrary(QSqlDatabase()));
    TBuiltQuery query;
    query.Sql = QString::fromLatin1(kReadingsBase) + QStringLiteral(" order by IdCardNo");
    TCardRecordArr2 direct, stepped;
    int directCount = 0, steppedCount = 0;
    QString error;
    ASSERT_TRUE(QueryCardRecords(db.db(), query, direct, directCount, &error)) << error.toStdString();
    QSqlQuery q(db.db());
    q.setForwardOnly(true);
    ASSERT_TRUE(q.exec(query.Sql));
    LoadCardRecords(q, stepped, steppedCount);
    ASSERT_EQ(directCount, 2);
    ASSERT_EQ(steppedCount, 2);
    for (std::size_t r = 0; r < 2; ++r)
        for (int f = 0; f < kCardFieldCount; ++f) EXPECT_EQ(direct.Text(r, f), stepped.Text(r, f)) << r << "/" << f;
}

// With the database file missing, a query says why instead of showing an empty box.
TEST(ReadingsQuery, MissingDatabaseShowsTheConnectionError)
{
    MessageRecorder messages;
    QTemporaryDir dir;
    DbSettings settings;
    settings.Database = dir.filePath(QStringLiteral("database/missing.db"));
    StationContext context(settings);
    ASSERT_FALSE(context.DataModule()->Connected());
    messages.texts.clear();
    TReadingsPage page(context, context.Database());
    EXPECT_FALSE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));
    ASSERT_EQ(messages.texts.size(), 1);
    EXPECT_TRUE(messages.texts[0].contains(QStringLiteral("missing.db"))) << messages.texts[0].toStdString();
}

TEST(ReadingsRecords, CutsValuesToTheirFieldWidthOnGbkCharacters)
{
    struct Case {
        const char* value;
        int field;
        const char* kept;
    } cases[] = {
        {"乌孜别克", cfNation, "乌孜"},
        {" 汉 ", cfNation, "汉"},
        {"男", cfSex, "男"},
        {"a乌孜别克", cfNation, "a乌"},  // never half a character
        {"123456789012345678901234", cfIdCardNo, "12345678901234567890"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QStringFromGbk(CardFieldValue(QString::fromUtf8(c.value), c.field)), QString::fromUtf8(c.kept)) << c.value;

    TestDb db;
    db.AddReading("110101198001050011", "买买提", "男", "乌孜别克", "2024-01-01 10:00:00");
    StationContext context;
    TReadingsPage page(context, db.db());
    ASSERT_TRUE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));
    EXPECT_EQ(page.Model->index(0, cfNation).data().toString(), "乌孜");
    EXPECT_EQ(page.Model->index(0, cfUsefulLife).data().toString(), "20200101～20300101");
    EXPECT_EQ(page.Model->index(0, cfReadTime).data().toString(), "2024-01-01 10:00:00");
    TCardRecord r = page.Records().Record(0);
    EXPECT_EQ(std::string(r.Nation), GbkFromQString(u"乌孜"));
}

TEST(ReadingsSort, ColumnClicksFollowTheSortState)
{
    TestDb db;
    db.AddReading("3", "乙", "男", "汉", "2024-01-01 10:00:00");
    db.AddReading("1", "甲", "男", "汉", "2024-01-01 10:00:01");
    db.AddReading("2", "丙", "男", "汉", "2024-01-01 10:00:02");
    StationContext context;
    TReadingsPage page(context, db.db());
    ASSERT_TRUE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));
    EXPECT_EQ(Ids(page), (QStringList{"3", "2", "1"}));  // descending by ID before any click

    struct Step {
        int column;
        QStringList ids;
        bool arrowUp;
    } steps[] = {
        {0, {"1", "2", "3"}, true},    // first click: ascending
        {0, {"3", "2", "1"}, false},   // same column again: reversed
        {1, {"2", "1", "3"}, true},    // another column: opposite of the previous direction (GBK: 丙 < 甲 < 乙)
    };
    for (const auto& s : steps) {
        page.ListView1ColumnClick(s.column);
        EXPECT_EQ(Ids(page), s.ids) << s.column;
        EXPECT_EQ(page.ListView1->ArrowHeader()->MarkedColumn(), s.column);
        EXPECT_EQ(page.ListView1->ArrowHeader()->MarkUp(), s.arrowUp);
    }
    // A fresh query keeps the last column and direction.
    ASSERT_TRUE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));
    EXPECT_EQ(Ids(page), (QStringList{"2", "1", "3"}));
}

TEST(ReadingsSort, ColumnSortMatchesThePlainCompareInBothDirections)
{
    // Many equal keys, keys sharing long prefixes, short keys and GBK text.
    std::vector<std::string> keys;
    for (int i = 0; i < 3000; ++i) {
        switch (i % 4) {
        case 0: keys.push_back(std::to_string((i * 7919) % 37)); break;
        case 1: keys.push_back("2024-01-01 10:00:" + std::to_string((i * 31) % 60)); break;
        case 2: keys.push_back(GbkFromQString(QStringLiteral("北京市东城区东华门街道") + QString::number((i * 13) % 97))); break;
        default: keys.push_back(""); break;
        }
    }
    for (bool ascending : {true, false}) {
        TCardRecordArr2 a, b;
        for (const auto& k : keys) {
            std::array<std::string_view, kCardFieldCount> f{};
            f[cfAddress] = k;
            a.Append(f);
            b.Append(f);
        }
        SortCardRecordsByColumn(a, cfAddress, ascending);
        SortCardRecords(b, [ascending](const TCardRow& x, const TCardRow& y) {
            return CompareCardRecords(x, y, cfAddress, ascending);
        });
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_STREQ(a.Field(i, cfAddress), b.Field(i, cfAddress)) << i;
            if (i > 0) {
                const int c = std::strcmp(a.Field(i - 1, cfAddress), a.Field(i, cfAddress));
                ASSERT_TRUE(ascending ? c <= 0 : c >= 0) << i;
            }
        }
    }
}

TEST(ReadingsDelete, DeletesByReadTimeOrByIdAndNameAndKeepsFailedRows)
{
    TestDb db;
    MessageRecorder messages;
    db.AddReading("110101198001050011", "张三", "男", "汉", "2024-01-01 10:00:00");
    db.AddReading("110101198001050011", "张三", "男", "汉", "2024-01-02 11:00:00");
    db.AddReading("110101198001050022", "李四", "男", "汉", "2024-01-03 12:00:00");
    StationContext context;
    TReadingsPage page(context, db.db());
    ASSERT_TRUE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));
    // Rows: 022, 011 (two readings). Select one of the two readings of 011 and the row of 022,
    // whose database row vanished meanwhile: that delete fails and its row stays.
    int second = page.Model->index(1, cfReadTime).data().toString() == "2024-01-02 11:00:00" ? 1 : 2;
    QSqlQuery(db.db()).exec("delete from IdCardInfo where IdCardNo = '110101198001050022'");
    SelectRows(page, {0, second});
    page.DeleteSelected();
    EXPECT_EQ(db.Count("select count(*) from IdCardInfo where ReadTime = '2024-01-01 10:00:00'"), 1);
    EXPECT_EQ(db.Count("select count(*) from IdCardInfo"), 1);
    EXPECT_EQ(Ids(page), (QStringList{"110101198001050022", "110101198001050011"}));
    EXPECT_EQ(messages.texts, (QStringList{"您确定要删除记录吗？", "删除(110101198001050022)失败！", "删除完毕！共删除 1 条记录。"}));

    // A declined confirmation deletes nothing.
    messages.texts.clear();
    messages.refuse = true;
    page.DeleteAll();
    EXPECT_EQ(db.Count("select count(*) from IdCardInfo"), 1);
    messages.refuse = false;

    // Blacklist rows go by ID number and name together.
    db.AddReading("110101198001050033", "王五", "男", "汉", "", "", {}, "BlackIdCardInfo");
    context.ListMode = 1;
    ASSERT_TRUE(page.ListPeople(QString::fromLatin1(kBlacklistBase), {}));
    QSqlQuery(db.db()).exec("update BlackIdCardInfo set Name = '王六'");
    SelectRows(page, {0});
    page.DeleteSelected();
    EXPECT_EQ(db.Count("select count(*) from BlackIdCardInfo"), 1);  // name differs: not deleted
    QSqlQuery(db.db()).exec("update BlackIdCardInfo set Name = '王五'");
    messages.texts.clear();
    page.DeleteAll();
    EXPECT_EQ(db.Count("select count(*) from BlackIdCardInfo"), 0);
    EXPECT_EQ(page.Model->ItemCount(), 0);
    EXPECT_EQ(messages.texts.last(), "全部删除完毕！共删除 1 条记录。");
}

TEST(ReadingsDetail, ShowsTheMostRecentRowAndToleratesAnEmptyBorn)
{
    TestDb db;
    db.AddReading("110101198001050011", "张三", "男", "汉", "2024-01-01 10:00:00", "1980-01-05");
    db.AddReading("110101198001050011", "张三丰", "男", "汉", "2024-02-01 10:00:00", "1980-01-05");
    TFrm_PeopleInfo info(db.db(), "IdCardInfo", "110101198001050011");
    EXPECT_TRUE(info.Found());
    EXPECT_EQ(info.lblName->text(), "张三丰");
    EXPECT_EQ(info.lblBorn->text(), "1980年01月05日");
    EXPECT_EQ(info.lblUsefulLife->text(), "20200101～20300101");
    for (const char* born : {"", "abc", "1980-13-45"}) EXPECT_EQ(BornDisplayText(born), "") << born;
}

// ---------- the station end to end: read, list, blacklist, read again ----------

#include "card-app/Clock.h"
#include "card-app/DataModule.h"
#include "FakeReader.h"

#include <QAction>
#include <QDialog>
#include <QStackedWidget>

namespace halvrest::test {
bool MakeStationDatabase(const QString& path);  // SysTemTest.cpp
}

namespace {

class NoWaitClock : public Clock {
public:
    void Wait(int) override {}
};

}  // namespace

TEST(ReadingsStation, AListedReadingSetOnTheBlacklistTurnsTheNextReadRed)
{
    QTemporaryDir dir;
    qputenv("HALVREST_HOME", dir.path().toLocal8Bit());
    QFile ini(dir.filePath("Config.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[ReadCardConfig]\nPortType=USB\nPort=1001\n");
    ini.close();
    const QString dbPath = dir.filePath("database/KwoPelNusTaz.db");
    ASSERT_TRUE(halvrest::test::MakeStationDatabase(dbPath));
    DbSettings settings;
    settings.Database = dbPath;
    {
        StationContext context(settings);
        ASSERT_TRUE(context.DataModule()->Connected());
        NoWaitClock clock;
        context.SetClock(&clock);
        MessageRecorder messages;
        halvrest::test::FakeReader reader;
        reader.answering = {1001};
        reader.card = halvrest::test::FakeReader::MakeBlock("张三", "1", "01", "19491231", "北京市朝阳区建国路1号",
                                                            "11010519491231002X", "北京市公安局", "20100101", "20300101");
        reader.cardPresent = true;
        {
            context.Reader = reader.Api();
            TFrm_Main win(context);
            auto* page = qobject_cast<TReadingsPage*>(win.PageControlEx1->widget(1));
            ASSERT_NE(page, nullptr);
            page->Hooks.ExecDialog = [](QDialog&) { return int(QDialog::Accepted); };
            win.Timer_ReadCardTimer();
            ASSERT_EQ(win.LightColour(), TLightColor::Green);

            win.Act_Query->trigger();
            ASSERT_EQ(win.PageControlEx1->currentIndex(), 1);
            ASSERT_EQ(page->Model->ItemCount(), 1);
            EXPECT_EQ(page->Model->index(0, cfName).data().toString(), "张三");
            EXPECT_TRUE(page->mniSetBlack->isVisible());
            SelectRows(*page, {0});
            page->SetSelectedToBlacklist();
            EXPECT_EQ(messages.texts.last(), "设置黑名单完毕!");

            win.StartReading();
            win.Timer_ReadCardTimer();
            EXPECT_EQ(win.LightColour(), TLightColor::Red);

            win.Act_QueryBlack->trigger();
            EXPECT_EQ(page->Model->ItemCount(), 1);
            EXPECT_FALSE(page->mniSetBlack->isVisible());
        }
    }
    qunsetenv("HALVREST_HOME");
}
