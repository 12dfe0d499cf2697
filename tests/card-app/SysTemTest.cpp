// Settings row, password gate, stored password form and the settings dialogs.
#include "card-app/DataModule.h"
#include "card-app/Global.h"
#include "card-app/ModifyPw.h"
#include "card-app/ParamDialog.h"
#include "card-app/PasswordInput.h"
#include "card-app/SysTem.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "support/StationSchema.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvrest::test {

// A database file made from the shipped schema, as the installation step makes it.
bool MakeStationDatabase(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make-station"));
        db.setDatabaseName(path);
        ok = db.open();
        if (const QString error = ok ? RunStationSchema(db, qEnvironmentVariable("HALVREST_SOURCE_DIR")) : QString();
            !error.isEmpty()) {
            ADD_FAILURE() << error.toStdString();
            ok = false;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("make-station"));
    return ok;
}

namespace {

// A station folder with its database, a data module on it and a recording message sink.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("HALVREST_HOME", dir.path().toLocal8Bit());
        dbPath = dir.path() + QStringLiteral("/database/KwoPelNusTaz.db");
        ASSERT_TRUE(MakeStationDatabase(dbPath));
        DbSettings settings;
        settings.Database = dbPath;
        dm = std::make_unique<TDM_Main>(settings);
        ASSERT_TRUE(dm->Connected());
        oldSink = SetMessageSink([this](const MessageRequest& r) {
            boxes.push_back(r);
            return QMessageBox::Ok;
        });
    }
    void TearDown() override
    {
        CSysTem::SetPasswordPrompt({});
        SetProgramLauncher({});
        SetMessageSink(oldSink);
        dm.reset();
        qunsetenv("HALVREST_HOME");
    }

    void SetRow(const QString& authOption, const QString& passWd, const QString& sysObj)
    {
        QSqlQuery q(dm->con1());
        q.prepare(QStringLiteral("update AuthSet set AuthOption = ?, PassWd = ?, SysObj = ?"));
        q.addBindValue(authOption);
        q.addBindValue(passWd);
        q.addBindValue(sysObj);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    QString RowValue(const QString& column)
    {
        QSqlQuery q(dm->con1());
        EXPECT_TRUE(q.exec(QStringLiteral("select ") + column + QStringLiteral(" from AuthSet")));
        return q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
    }
    // Scripted answers of the password prompt; nullopt is "放弃". Counts the prompts.
    void Answer(std::optional<QString> answer)
    {
        CSysTem::SetPasswordPrompt([this, answer](QWidget*) {
            ++prompts;
            return answer;
        });
    }

    QTemporaryDir dir;
    QString dbPath;
    std::unique_ptr<TDM_Main> dm;
    MessageSink oldSink;
    std::vector<MessageRequest> boxes;
    int prompts = 0;
};

TEST_F(SettingsTest, RowIsSplitIntoFlagsInItsOwnOrder)
{
    struct Case {
        const char* authOption;
        const char* sysObj;
        const char* expect;  // Query Print Delete Input Any | InputOn AutoPrint PhotoById Continuous InputMode
    };
    const Case cases[] = {
        {"0000", "00000", "00000|00000"},
        {"0010", "10000", "00101|10000"},  // delete alone sets AnyFlag
        {"1000", "01000", "10001|01000"},
        {"0001", "00010", "00011|00010"},
        {"01", "101", "01001|10100"},      // missing characters count as "0"
        {"", "00001", "00000|00001"},
    };
    for (const Case& c : cases) {
        SetRow(QString::fromLatin1(c.authOption), QString(), QString::fromLatin1(c.sysObj));
        CSysTem sys{dm.get()};
        const QString got = sys.QueryFlag + sys.PrintFlag + sys.DeleteFlag + sys.InputFlag + sys.AnyFlag +
                            QLatin1Char('|') + sys.InputOn + sys.AutoPrint + sys.PhotoById + sys.ContinuousRead +
                            sys.InputMode;
        EXPECT_EQ(got.toStdString(), c.expect) << c.authOption << " / " << c.sysObj;
    }
}

TEST_F(SettingsTest, MissingRowCountsAsAllZeroAndSavingMakesTheRow)
{
    QSqlQuery(dm->con1()).exec(QStringLiteral("delete from AuthSet"));
    CSysTem sys{dm.get()};
    EXPECT_EQ(sys.AnyFlag, QStringLiteral("0"));
    EXPECT_EQ(sys.InputOn + sys.AutoPrint + sys.PhotoById + sys.ContinuousRead + sys.InputMode, QStringLiteral("00000"));
    sys.PrintFlag = QStringLiteral("1");
    ASSERT_TRUE(sys.SaveSettings());
    EXPECT_EQ(RowValue(QStringLiteral("AuthOption")), QStringLiteral("0100"));
}

TEST_F(SettingsTest, SaveWritesFlagsInColumnOrderAndReadsBack)
{
    CSysTem sys{dm.get()};
    sys.QueryFlag = QStringLiteral("1");
    sys.InputFlag = QStringLiteral("1");
    sys.InputOn = QStringLiteral("1");
    sys.AutoPrint = QStringLiteral("0");
    sys.PhotoById = QStringLiteral("1");
    sys.ContinuousRead = QStringLiteral("0");
    sys.InputMode = QStringLiteral("1");
    sys.DeptCode = QStringLiteral("110105");
    sys.DeptName = QStringLiteral("朝阳分局");
    ASSERT_TRUE(sys.SaveSettings());
    EXPECT_EQ(sys.AnyFlag, QStringLiteral("1"));
    EXPECT_EQ(RowValue(QStringLiteral("AuthOption")), QStringLiteral("1001"));
    EXPECT_EQ(RowValue(QStringLiteral("SysObj")), QStringLiteral("10101"));

    CSysTem again{dm.get()};
    EXPECT_EQ(again.PhotoById, QStringLiteral("1"));
    EXPECT_EQ(again.InputMode, QStringLiteral("1"));
    EXPECT_EQ(again.AutoPrint, QStringLiteral("0"));
    EXPECT_EQ(again.DeptName, QStringLiteral("朝阳分局"));
}

TEST_F(SettingsTest, SaveOnAClosedDatabaseIsReportedAndKeepsMemory)
{
    CSysTem sys{QSqlDatabase()};
    sys.QueryFlag = QStringLiteral("1");
    EXPECT_FALSE(sys.SaveSettings());
    EXPECT_EQ(sys.QueryFlag, QStringLiteral("1"));
    EXPECT_EQ(sys.AnyFlag, QStringLiteral("1"));
}

TEST_F(SettingsTest, PasswordGate)
{
    SetRow(QStringLiteral("1000"), QStringLiteral("1234"), QStringLiteral("00000"));
    struct Case {
        const char* flag;
        std::optional<QString> answer;
        bool allowed;
        int prompts;
        int boxes;
    };
    const Case cases[] = {
        {"0", QStringLiteral("9999"), true, 0, 0},
        {"1", QStringLiteral("1234"), true, 1, 0},
        {"1", QStringLiteral("1235"), false, 1, 1},
        {"1", std::nullopt, false, 1, 0},  // "放弃"
    };
    QWidget owner;
    CSysTem sys{dm.get()};
    for (const Case& c : cases) {
        prompts = 0;
        boxes.clear();
        Answer(c.answer);
        EXPECT_EQ(sys.CheckPassword(QString::fromLatin1(c.flag), &owner), c.allowed) << c.flag;
        EXPECT_EQ(prompts, c.prompts);
        ASSERT_EQ(static_cast<int>(boxes.size()), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes[0].text, QStringLiteral("密码错误！您将不能设置授权或使用某些功能！"));
            EXPECT_EQ(boxes[0].caption, QStringLiteral("错误信息"));
            EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
            EXPECT_EQ(boxes[0].owner, &owner);
        }
    }
}

TEST_F(SettingsTest, PlainDigitsWorkUntilTheFirstChangeThenOnlyTheHash)
{
    SetRow(QStringLiteral("1111"), QStringLiteral("1234"), QStringLiteral("00000"));
    CSysTem sys{dm.get()};
    EXPECT_TRUE(sys.PasswordMatches(QStringLiteral("1234")));
    EXPECT_FALSE(sys.PasswordMatches(QStringLiteral("12345")));

    ASSERT_TRUE(sys.ChangePassword(QStringLiteral("5678")));
    const QString stored = RowValue(QStringLiteral("PassWd"));
    EXPECT_TRUE(stored.startsWith(QStringLiteral("pbkdf2-sha256$")));
    EXPECT_FALSE(stored.contains(QStringLiteral("5678")));
    EXPECT_EQ(sys.PassWd, stored);

    CSysTem reloaded{dm.get()};
    EXPECT_TRUE(reloaded.PasswordMatches(QStringLiteral("5678")));
    EXPECT_FALSE(reloaded.PasswordMatches(QStringLiteral("1234")));
    // The stored form itself typed in is not the password.
    EXPECT_FALSE(reloaded.PasswordMatches(stored));
    // A fresh salt each time.
    EXPECT_NE(HashPassword(QStringLiteral("5678")), HashPassword(QStringLiteral("5678")));
}

TEST(PasswordForm, DamagedHashFormsAreNotHashes)
{
    const QString good = HashPassword(QStringLiteral("42"));
    EXPECT_TRUE(IsPasswordHash(good));
    const QStringList parts = good.split(QLatin1Char('$'));
    const QString damaged[] = {
        QStringLiteral("pbkdf2-sha256$"),
        parts[0] + QStringLiteral("$0$") + parts[2] + QLatin1Char('$') + parts[3],
        parts[0] + QStringLiteral("$99999999999$") + parts[2] + QLatin1Char('$') + parts[3],
        parts[0] + QLatin1Char('$') + parts[1] + QStringLiteral("$!!$") + parts[3],
        parts[0] + QLatin1Char('$') + parts[1] + QLatin1Char('$') + parts[2] + QStringLiteral("$AAAA"),
    };
    for (const QString& d : damaged) {
        EXPECT_FALSE(IsPasswordHash(d)) << d.toStdString();
        EXPECT_FALSE(VerifyPassword(QStringLiteral("42"), d));
    }
}

TEST_F(SettingsTest, ModifyPasswordDialogChecks)
{
    SetRow(QStringLiteral("0000"), QStringLiteral("1234"), QStringLiteral("00000"));
    CSysTem sys{dm.get()};
    struct Case {
        const char* first;
        const char* second;
        bool changed;
        const char* box;
        const char* caption;
    };
    const Case cases[] = {
        {"111", "112", false, "两次输入的新口令不一致！", "警告"},
        {"", "", false, "新密码不能为空！", "警告"},
        {"2468", "2468", true, "密码修改成功！", "提示"},
    };
    for (const Case& c : cases) {
        boxes.clear();
        TFrm_ModifyPw dlg(sys);
        dlg.edt_NewPw->setText(QString::fromLatin1(c.first));
        dlg.edt_ConfirmPw->setText(QString::fromLatin1(c.second));
        EXPECT_EQ(dlg.SavePassword(), c.changed);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.box));
        EXPECT_EQ(boxes[0].caption, QString::fromUtf8(c.caption));
    }
    EXPECT_TRUE(sys.PasswordMatches(QStringLiteral("2468")));
}

TEST_F(SettingsTest, ModifyPasswordEditsTakeDigitsOnlyAndBackspaceEmpties)
{
    CSysTem sys{dm.get()};
    TFrm_ModifyPw dlg(sys);
    QLineEdit* e = dlg.edt_NewPw;
    e->insert(QStringLiteral("12a3"));
    EXPECT_EQ(e->text(), QString());  // the validator refuses the whole insert
    e->insert(QStringLiteral("123"));
    EXPECT_EQ(e->text(), QStringLiteral("123"));
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(e, &backspace);
    EXPECT_EQ(e->text(), QString());
    EXPECT_EQ(e->maxLength(), 16);
}

// Letters typed under the mask are refused aloud and never become part of a saved password.
TEST_F(SettingsTest, ModifyPasswordRefusesLettersVisiblyAndSavesNothingThen)
{
    CSysTem sys{dm.get()};
    ASSERT_TRUE(sys.ChangePassword(QStringLiteral("2468")));
    boxes.clear();
    TFrm_ModifyPw dlg(sys);
    EXPECT_TRUE(dlg.lbl_NewPwHint->isHidden());
    QTest::keyClicks(dlg.edt_NewPw, QStringLiteral("abc123"));
    QTest::keyClicks(dlg.edt_ConfirmPw, QStringLiteral("abc123"));
    EXPECT_EQ(dlg.edt_NewPw->text(), QStringLiteral("123"));
    EXPECT_FALSE(dlg.lbl_NewPwHint->isHidden());
    EXPECT_FALSE(dlg.lbl_ConfirmPwHint->isHidden());
    EXPECT_EQ(dlg.lbl_NewPwHint->text(), QStringLiteral("只能输入数字"));
    EXPECT_FALSE(dlg.SavePassword());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("只能输入数字"));
    EXPECT_TRUE(sys.PasswordMatches(QStringLiteral("2468")));
    EXPECT_FALSE(sys.PasswordMatches(QStringLiteral("123")));
    EXPECT_EQ(dlg.edt_NewPw->text(), QString());

    // Digits alone go through; Backspace forgets a refused key.
    QTest::keyClicks(dlg.edt_NewPw, QStringLiteral("x"));
    QTest::keyClick(dlg.edt_NewPw, Qt::Key_Backspace);
    EXPECT_TRUE(dlg.lbl_NewPwHint->isHidden());
    QTest::keyClicks(dlg.edt_NewPw, QStringLiteral("135"));
    QTest::keyClicks(dlg.edt_ConfirmPw, QStringLiteral("135"));
    EXPECT_TRUE(dlg.SavePassword());
    EXPECT_TRUE(sys.PasswordMatches(QStringLiteral("135")));
}

// A paste or an input method's text that holds anything but digits is refused like a typed
// letter: hint, no save. A paste of digits alone is taken as typed.
TEST_F(SettingsTest, ModifyPasswordRefusesPastedLettersAndSavesNothingThen)
{
    CSysTem sys{dm.get()};
    ASSERT_TRUE(sys.ChangePassword(QStringLiteral("2468")));
    const auto paste = [](QLineEdit* e, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        e->paste();  // what Ctrl+V, Shift+Insert and the context menu's "Paste" run
    };
    const auto compose = [](QLineEdit* e, const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(e, &event);
    };
    struct Case {
        const char* name;
        std::function<void(QLineEdit*, const QString&)> enter;
        const char* text;
    };
    const Case cases[] = {
        {"paste", paste, "ab34"},
        {"paste of a message", paste, "密码修改成功！"},
        {"input method", compose, "ab34"},
    };
    for (const Case& c : cases) {
        boxes.clear();
        TFrm_ModifyPw dlg(sys);
        for (QLineEdit* e : {dlg.edt_NewPw, dlg.edt_ConfirmPw}) {
            QTest::keyClicks(e, QStringLiteral("12"));
            c.enter(e, QString::fromUtf8(c.text));
            EXPECT_EQ(e->text(), QStringLiteral("12")) << c.name;
        }
        EXPECT_FALSE(dlg.lbl_NewPwHint->isHidden()) << c.name;
        EXPECT_FALSE(dlg.lbl_ConfirmPwHint->isHidden()) << c.name;
        EXPECT_FALSE(dlg.SavePassword()) << c.name;
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].text, QStringLiteral("只能输入数字")) << c.name;
        EXPECT_TRUE(sys.PasswordMatches(QStringLiteral("2468"))) << c.name;
        EXPECT_FALSE(sys.PasswordMatches(QStringLiteral("12"))) << c.name;
    }

    TFrm_ModifyPw dlg(sys);
    for (QLineEdit* e : {dlg.edt_NewPw, dlg.edt_ConfirmPw}) {
        QTest::keyClicks(e, QStringLiteral("12"));
        paste(e, QStringLiteral("34"));
        EXPECT_EQ(e->text(), QStringLiteral("1234"));
    }
    EXPECT_TRUE(dlg.lbl_NewPwHint->isHidden());
    EXPECT_TRUE(dlg.SavePassword());
    EXPECT_TRUE(sys.PasswordMatches(QStringLiteral("1234")));
}

TEST(PasswordPad, ButtonsTypeIntoThePrompt)
{
    Tfrm_Input prompt;
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("密码验证"));
    EXPECT_EQ(prompt.edt_PassWord->echoMode(), QLineEdit::Password);
    EXPECT_EQ(prompt.edt_PassWord->maxLength(), 20);
    TFrm_KeyBoard pad(prompt.edt_PassWord);
    EXPECT_EQ(pad.windowTitle(), QStringLiteral("输入小键盘"));
    for (int d : {1, 0, 9, 0})
        pad.btnDigit[static_cast<std::size_t>(d)]->click();
    QCoreApplication::sendPostedEvents(prompt.edt_PassWord);
    EXPECT_EQ(prompt.edt_PassWord->text(), QStringLiteral("1090"));
    pad.btnBackSpace->click();
    QCoreApplication::sendPostedEvents(prompt.edt_PassWord);
    EXPECT_EQ(prompt.edt_PassWord->text(), QStringLiteral("109"));
    prompt.edt_PassWord->setCursorPosition(0);
    pad.btnDelete->click();
    QCoreApplication::sendPostedEvents(prompt.edt_PassWord);
    EXPECT_EQ(prompt.edt_PassWord->text(), QStringLiteral("09"));
}

// Enter confirms the password prompt (OK is its default button); in the password change it moves
// from the new password to the confirmation, and there confirms.
TEST_F(SettingsTest, EnterConfirmsThePasswordDialogs)
{
    {
        Tfrm_Input prompt;
        EXPECT_TRUE(prompt.btnOK->isDefault());
        prompt.show();
        prompt.edt_PassWord->setFocus();
        QTest::keyClicks(prompt.edt_PassWord, QStringLiteral("2468"));
        QTest::keyClick(prompt.edt_PassWord, Qt::Key_Return);
        EXPECT_EQ(prompt.result(), QDialog::Accepted);
        EXPECT_EQ(prompt.edt_PassWord->text(), QStringLiteral("2468"));
    }
    CSysTem sys{dm.get()};
    TFrm_ModifyPw dlg(sys);
    EXPECT_TRUE(dlg.btnOK->isDefault());
    dlg.show();
    dlg.activateWindow();
    dlg.edt_NewPw->setFocus();
    QTest::keyClicks(dlg.edt_NewPw, QStringLiteral("97"));
    QTest::keyClick(dlg.edt_NewPw, Qt::Key_Return);
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    QTest::keyClicks(dlg.edt_ConfirmPw, QStringLiteral("97"));
    QTest::keyClick(dlg.edt_ConfirmPw, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(sys.PasswordMatches(QStringLiteral("97")));
}

TEST_F(SettingsTest, ParamDialogBoxesChangeMemoryAtOnceAndOnlyOkSaves)
{
    SetRow(QStringLiteral("0000"), QString(), QStringLiteral("00000"));
    CSysTem sys{dm.get()};
    {
        TDlg_Param dlg(sys);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("参数设置"));
        EXPECT_EQ(dlg.PageControl1->currentIndex(), 2);
        EXPECT_FALSE(dlg.chk_InputMode->isEnabled());
        dlg.chk_ContinuousRead->click();
        dlg.chk_InputOn->click();
        EXPECT_TRUE(dlg.chk_InputMode->isEnabled());
        dlg.btnCancel->click();
    }
    // Cancelled, yet the loop reads continuously until the program ends; nothing was written.
    EXPECT_EQ(sys.ContinuousRead, QStringLiteral("1"));
    EXPECT_EQ(sys.InputOn, QStringLiteral("1"));
    EXPECT_EQ(RowValue(QStringLiteral("SysObj")), QStringLiteral("00000"));
    {
        TDlg_Param dlg(sys);
        EXPECT_TRUE(dlg.chk_ContinuousRead->isChecked());
        dlg.chk_Delete->click();
        dlg.edt_DeptCode->setText(QStringLiteral("  0101 "));
        dlg.btnOK->click();
    }
    EXPECT_EQ(RowValue(QStringLiteral("SysObj")), QStringLiteral("10010"));
    EXPECT_EQ(RowValue(QStringLiteral("AuthOption")), QStringLiteral("0010"));
    EXPECT_EQ(RowValue(QStringLiteral("DeptCode")), QStringLiteral("0101"));
    EXPECT_EQ(sys.AnyFlag, QStringLiteral("1"));
}

TEST_F(SettingsTest, PasswordChangeOpensWithoutTheKeyboard)
{
    QFile ini(dir.path() + QStringLiteral("/Config.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[ReadCardConfig]\nKeyboard=/nonexistent/keyboard --flag\n");
    ini.close();
    CSysTem sys{dm.get()};
    TDlg_Param dlg(sys);
    QString opened;
    QTimer::singleShot(0, [&opened] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = modal->windowTitle();
            static_cast<QDialog*>(modal)->reject();
        }
    });
    dlg.ModifyPassword();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("对不起，系统文件不存在！"));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(opened, QStringLiteral("修改密码"));
}

TEST_F(SettingsTest, KeyboardCommandIsLookedUpAndStarted)
{
    QFile ini(dir.path() + QStringLiteral("/Config.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[ReadCardConfig]\nKeyboard=sh -c true\n");
    ini.close();
    QString program;
    QStringList args;
    SetProgramLauncher([&](const QString& p, const QStringList& a) {
        program = p;
        args = a;
        return true;
    });
    EXPECT_TRUE(ShowOnScreenKeyboard(nullptr));
    EXPECT_TRUE(program.endsWith(QStringLiteral("/sh")));
    EXPECT_EQ(args, (QStringList{QStringLiteral("-c"), QStringLiteral("true")}));
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace halvrest::test
