#pragma once
// What every window of the station shares: message boxes, date and version texts, the action
// captions and the program folder.
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace halvrest {

// One message box as asked for; tests replace the real box with a sink that answers at once.
struct MessageRequest {
    QWidget* owner = nullptr;  // nullptr: owned by no window
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};
using MessageSink = std::function<QMessageBox::StandardButton(const MessageRequest&)>;

// Installs a sink for every box below; an empty sink restores the real message boxes.
// Returns the sink that was installed before.
MessageSink SetMessageSink(MessageSink sink);
// Shows a box (or hands it to the sink) and returns the button chosen.
QMessageBox::StandardButton ShowMessageBox(const MessageRequest& request);

// The usual boxes; owner: the window the box belongs to (none by default).
void MsgInfo(const QString& text, QWidget* owner = nullptr);     // "提示", information icon, OK
void MsgWarning(const QString& text, QWidget* owner = nullptr);  // "警告信息", warning icon, OK
void MsgError(const QString& text, QWidget* owner = nullptr);    // "错误信息", error icon, OK
bool MsgConfirm(const QString& text);  // "提示", question icon, OK and Cancel; true on OK

// "YYYYMMDD" -> "YYYY-MM-DD"; a shorter input gives shorter pieces, never a read past its end.
QString FormatDateDashes(const QString& text);
// Last-write date of the program file in local time, "YYYY-MM-DD".
QString GetExeBuildDate();
// Value of the compiled-in version table for a key ("FileVersion", "ProductName", "ProductVersion",
// "FileDescription", "LegalCopyright", "CompanyName", "LegalTradeMarks", "InternalName",
// "OriginalFileName"); empty when the key is not there.
QString GetVersionString(const QString& key);

// Captions of the main window's 17 actions, in the order of its action list (the table is in
// MainWindow.cpp, beside the actions it names).
const QStringList& ActionCaptions();

// The folder the station's files live in ("Config.ini", "database/", "Photo/", "Print/"): $HALVREST_HOME
// when set, else the folder of the executable. No trailing slash.
QString ProgramFolder();
// ProgramFolder() + "/" + relative.
QString ProgramFile(const QString& relative);

}  // namespace halvrest
