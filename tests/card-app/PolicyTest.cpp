// Policy documents: numbering, trimming, the sort toggle, the two views and the password.
#include "card-app/Policy.h"

#include "ReadingsTestDb.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableView>

#include <gtest/gtest.h>

using namespace halvrest;
using readings_test::TestDb;

namespace {

struct PolicyFixture : ::testing::Test {
    TestDb db;
    QStringList messages;
    QMessageBox::StandardButton viewAnswer = QMessageBox::No;  // administrator view
    bool passwordOk = true;
    int disconnects = 0, starts = 0;
    QList<QDialog*> shown;
    MessageSink previousSink;
    ModalRunner previousRunner;
    PolicyHooks hooks;

    PolicyFixture()
    {
        SetPolicyDatabase(db.db());
        previousSink = SetMessageSink([this](const MessageRequest& r) {
            messages << r.text;
            if (r.buttons & QMessageBox::Yes) return viewAnswer;
            return QMessageBox::Ok;
        });
        previousRunner = SetPolicyModalRunner([this](QDialog* d) {
            shown << d;
            d->show();
            return 0;
        });
        hooks.disconnectReader = [this] { ++disconnects; };
        hooks.startReading = [this] { ++starts; };
        hooks.checkQueryPassword = [this](QWidget*) { return passwordOk; };
    }
    ~PolicyFixture() override
    {
        // The windows are kept for the run; the last test's go with the application.
        if (Frm_PolicyAdd()) Frm_PolicyAdd()->hide();
        if (Frm_Query()) Frm_Query()->hide();
        delete Frm_PolicyAdd();
        Frm_PolicyAdd() = nullptr;
        delete Frm_Query();
        Frm_Query() = nullptr;
        SetPolicyModalRunner(previousRunner);
        SetMessageSink(previousSink);
        SetPolicyDatabase(QSqlDatabase());
    }

    TFrm_Query* OpenList(bool individual)
    {
        PolicyMenuClick(individual, hooks);
        return Frm_Query();
    }
    void Save(const QString& name, const QString& content)
    {
        Frm_Query()->AddClick();
        Frm_PolicyAdd()->edtName->setText(name);
        Frm_PolicyAdd()->memo->setPlainText(content);
        Frm_PolicyAdd()->SaveClick();
    }
    int Scalar(const QString& sql) { return db.Count(sql); }
    QString Text(const QString& sql)
    {
        QSqlQuery q(db.db());
        return q.exec(sql) && q.next() ? q.value(0).toString() : QStringLiteral("<none>");
    }
};

}  // namespace

TEST_F(PolicyFixture, NumbersStartAtOneAndFollowTheHighestAcrossKinds)
{
    OpenList(false);
    Save("国家政策一", "内容");
    EXPECT_EQ(Scalar("select FileIndex from CardPolicy where FileName='国家政策一'"), 1);
    Frm_Query()->close();
    OpenList(true);
    Save("办证须知", "内容");
    Save("办证须知二", "内容");
    EXPECT_EQ(Scalar("select FileIndex from CardPolicy where FileName='办证须知二'"), 3);
    EXPECT_EQ(Scalar("select count(*) from CardPolicy where IsIndividual=1"), 2);
    EXPECT_EQ(PolicyList().rowCount(), 2);

    // Deleting the highest number gives it again; deleting a lower one does not.
    Frm_Query()->grid->setCurrentIndex(PolicyList().index(1, 0));
    Frm_Query()->DeleteClick();
    EXPECT_EQ(messages.last(), QStringLiteral("你确定删除编号：3的记录么？"));
    Save("再加", "x");
    EXPECT_EQ(Scalar("select FileIndex from CardPolicy where FileName='再加'"), 3);
    QSqlQuery(db.db()).exec("delete from CardPolicy where FileIndex=1");
    Save("又加", "x");
    EXPECT_EQ(Scalar("select FileIndex from CardPolicy where FileName='又加'"), 4);
}

TEST_F(PolicyFixture, BlanksAreCutAndAnEmptyNameIsRefused)
{
    OpenList(false);
    Save("", "内容");
    EXPECT_EQ(messages.last(), QStringLiteral("文件名不能为空，请重新填写文件名！"));
    EXPECT_TRUE(Frm_PolicyAdd()->isVisible());
    EXPECT_EQ(Scalar("select count(*) from CardPolicy"), 0);

    Save("   ", "  正文  \n");
    EXPECT_EQ(Text("select FileName from CardPolicy"), QString());
    EXPECT_EQ(Text("select FileContent from CardPolicy"), QStringLiteral("正文"));
    EXPECT_EQ(Text("select length(ModifiedDate) from CardPolicy"), QStringLiteral("19"));
    EXPECT_FALSE(Frm_PolicyAdd()->isVisible());

    // Changing the current document.
    Frm_Query()->ModifyClick();
    Frm_PolicyAdd()->edtName->setText(QStringLiteral(" 新名 "));
    Frm_PolicyAdd()->SaveClick();
    EXPECT_EQ(Text("select FileName from CardPolicy"), QStringLiteral("新名"));
}

TEST_F(PolicyFixture, ChangingADocumentThatWentAwayIsReported)
{
    OpenList(false);
    Save("甲", "1");
    Save("乙", "2");
    Frm_Query()->ModifyClick();
    QSqlQuery(db.db()).exec("delete from CardPolicy where FileIndex=1");
    Frm_PolicyAdd()->SaveClick();
    EXPECT_EQ(messages.last(), QStringLiteral("对不起，没有可修改的数据！"));
    EXPECT_EQ(Scalar("select count(*) from CardPolicy"), 1);
}

TEST_F(PolicyFixture, TitleClicksToggleTheOrderAndKeepTheKind)
{
    OpenList(false);
    Save("B", "");
    Save("A", "");
    Save("C", "");
    Frm_Query()->close();
    OpenList(true);
    Save("Z", "");
    TFrm_Query* frm = Frm_Query();
    frm->close();
    OpenList(false);
    const bool toggle = frm->SortToggle();
    const int nameColumn = PolicyList().record().indexOf("FileName");
    frm->TitleClick(nameColumn);
    auto names = [] {
        QStringList n;
        for (int r = 0; r < PolicyList().rowCount(); ++r) n << PolicyList().Value(r, "FileName").toString();
        return n;
    };
    const QStringList desc{"C", "B", "A"}, asc{"A", "B", "C"};
    EXPECT_EQ(names(), toggle ? asc : desc);
    frm->TitleClick(PolicyList().record().indexOf("FileName"));
    EXPECT_EQ(names(), toggle ? desc : asc);
    EXPECT_EQ(frm->SortToggle(), toggle);
    EXPECT_FALSE(frm->grid->isColumnHidden(PolicyList().record().indexOf("FileName")));
    EXPECT_TRUE(frm->grid->isColumnHidden(PolicyList().record().indexOf("IsIndividual")));
}

TEST_F(PolicyFixture, ADatabaseErrorWhileSortingKeepsTheRows)
{
    OpenList(false);
    Save("甲", "");
    Save("乙", "");
    TFrm_Query* frm = Frm_Query();
    const bool toggle = frm->SortToggle();
    ASSERT_TRUE(QSqlQuery(db.db()).exec("alter table CardPolicy rename to CardPolicyGone"));
    messages.clear();
    frm->TitleClick(PolicyList().record().indexOf("FileName"));
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(PolicyList().rowCount(), 2);
    EXPECT_EQ(frm->SortToggle(), toggle);
    ASSERT_TRUE(QSqlQuery(db.db()).exec("alter table CardPolicyGone rename to CardPolicy"));
    // The list still rereads its own query.
    ASSERT_TRUE(PolicyList().Refresh());
    EXPECT_EQ(PolicyList().rowCount(), 2);
}

TEST_F(PolicyFixture, OrdinaryViewReadsOnlyAndReadingResumesOnClose)
{
    OpenList(false);
    Save("文件", "正文");
    Frm_Query()->close();
    EXPECT_EQ(starts, 1);

    viewAnswer = QMessageBox::Yes;
    TFrm_Query* frm = OpenList(false);
    EXPECT_EQ(disconnects, 2);
    EXPECT_FALSE(frm->IsShow);
    EXPECT_FALSE(frm->IsSave);
    EXPECT_FALSE(frm->btnAdd->isEnabled());
    EXPECT_FALSE(frm->btnModify->isEnabled());
    EXPECT_FALSE(frm->btnDelete->isEnabled());
    EXPECT_EQ(frm->memo->toPlainText(), QStringLiteral("正文"));
    frm->CellClick();
    EXPECT_EQ(Frm_PolicyAdd()->edtName->text(), QStringLiteral("文件"));
    EXPECT_FALSE(Frm_PolicyAdd()->btnSave->isEnabled());
    Frm_PolicyAdd()->close();
    EXPECT_TRUE(Frm_PolicyAdd()->btnSave->isEnabled());
    frm->close();
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(frm->btnAdd->isEnabled());
    EXPECT_TRUE(frm->IsSave);
}

TEST_F(PolicyFixture, FailedPasswordLeavesTheListUnshownAndReadingOff)
{
    passwordOk = false;
    OpenList(true);
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(messages, QStringList{QStringLiteral("普通用户查看选择\"是\"，管理员查看选择\"否\"。")});
}

TEST_F(PolicyFixture, EmptyListRefusesChangeAndDelete)
{
    OpenList(false);
    Frm_Query()->ModifyClick();
    Frm_Query()->DeleteClick();
    EXPECT_EQ(messages.mid(1), (QStringList{QStringLiteral("对不起，没有可修改的数据！"),
                                            QStringLiteral("对不起，没有可删除的数据！")}));
}
