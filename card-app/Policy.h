#pragma once
// Policy documents: the menu "政策查询", the list window TFrm_Query and the editor TFrm_PolicyAdd.
#include <QDialog>
#include <QSqlDatabase>
#include <QSqlQueryModel>
#include <QVariantList>

#include <functional>

class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace halvrest {

class Clock;
class TFrm_Main;

// The policy list's dataset: an SQL text with its bound values, re-run by Refresh.
class TPolicyList : public QSqlQueryModel {
    Q_OBJECT
public:
    explicit TPolicyList(QObject* parent = nullptr) : QSqlQueryModel(parent) {}
    // Closes, sets the text and its values, opens. False on a database error; the rows shown so far stay.
    bool Open(const QString& sql, const QVariantList& values = {});
    bool Refresh();
    // Value of a column of a row by name (invalid when out of range).
    QVariant Value(int row, const QString& column) const;
    QString LastErrorText() const { return lastErrorText_; }

private:
    QString sql_;
    QVariantList values_;
    QString lastErrorText_;
};

// The connection the policy windows use: the one set (the main window's shared connection once the menu is
// wired), else the default connection.
QSqlDatabase PolicyDatabase();
void SetPolicyDatabase(QSqlDatabase db);
// The list's dataset (created on first use).
TPolicyList& PolicyList();

// How a window is shown modally: exec() by default; tests put a runner that returns at once.
using ModalRunner = std::function<int(QDialog*)>;
ModalRunner SetPolicyModalRunner(ModalRunner runner);

class TFrm_PolicyAdd;

class TFrm_Query : public QDialog {
    Q_OBJECT
public:
    explicit TFrm_Query(QWidget* parent = nullptr);

    bool IsIndividual = false;
    bool IsShow = false;
    bool IsSave = true;
    // Run when the window closes (the main window starts reading again).
    std::function<void()> OnClosed;
    // What "now" is for a document's ModifiedDate (null: the real clock).
    Clock* Time = nullptr;

    QPushButton* btnAdd = nullptr;     // "增加(&A)"
    QPushButton* btnDelete = nullptr;  // "删除(&D)"
    QPushButton* btnQuit = nullptr;    // "退出(&Q)"
    QPushButton* btnModify = nullptr;  // "修改(&M)"
    QTableView* grid = nullptr;
    QPlainTextEdit* memo = nullptr;

    bool SortToggle() const { return sortToggle_; }
    // The current row of the list, or -1.
    int CurrentRow() const;

    void AddClick();
    void ModifyClick();
    void DeleteClick();
    void CellClick();
    void TitleClick(int section);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void ListReset();
    void ShowContent();
    void OpenEditor(bool edit);

    bool sortToggle_ = false;
};

class TFrm_PolicyAdd : public QDialog {
    Q_OBJECT
public:
    explicit TFrm_PolicyAdd(TFrm_Query* list, QWidget* parent = nullptr);

    bool isEdit = false;
    QPlainTextEdit* memo = nullptr;
    QLineEdit* edtName = nullptr;
    QPushButton* btnSave = nullptr;  // "保存(&S)"
    QPushButton* btnQuit = nullptr;  // "退出(&Q)"

    // True when CardPolicy holds no document.
    bool Empty();
    void SaveClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    TFrm_Query* list_;
};

// The two windows, created on first use and kept for the rest of the run.
TFrm_Query*& Frm_Query();
TFrm_PolicyAdd*& Frm_PolicyAdd();

// What the menu needs from the main window.
struct PolicyHooks {
    QWidget* owner = nullptr;
    std::function<void()> disconnectReader;
    std::function<void()> startReading;
    std::function<bool(QWidget* owner)> checkQueryPassword;
    Clock* clock = nullptr;  // null: the real clock
};
// One of the two menu items: individual false lists the national documents, true the applicants' ones.
void PolicyMenuClick(bool individual, const PolicyHooks& hooks);
// Connects and enables the main window's two menu items; the windows use the main window's context
// (its shared connection and clock).
void WirePolicyMenu(TFrm_Main* main);

}  // namespace halvrest
