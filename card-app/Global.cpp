#include "card-app/Global.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cstdio>

namespace halvrest {

namespace {

MessageSink& Sink()
{
    static MessageSink sink;
    return sink;
}

QString ExecutablePath()
{
    if (QCoreApplication::instance()) {
        QString path = QCoreApplication::applicationFilePath();
        if (!path.isEmpty()) return path;
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// The program's version block, compiled in.
const QHash<QString, QString>& VersionTable()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("CompanyName"), QStringLiteral("汀澜舟电子")},
        {QStringLiteral("FileDescription"), QStringLiteral("第二代居民身份证验证系统")},
        {QStringLiteral("FileVersion"), QStringLiteral(HALVREST_VERSION)},
        {QStringLiteral("InternalName"), QStringLiteral("Halvrest")},
        {QStringLiteral("LegalCopyright"), QStringLiteral("Copyright (C) 汀澜舟电子")},
        {QStringLiteral("LegalTradeMarks"), QStringLiteral("汀澜舟")},
        {QStringLiteral("OriginalFileName"), QStringLiteral("Halvrest")},
        {QStringLiteral("ProductName"), QStringLiteral("汀澜舟二代证验证系统")},
        {QStringLiteral("ProductVersion"), QStringLiteral(HALVREST_VERSION)},
    };
    return table;
}

}  // namespace

MessageSink SetMessageSink(MessageSink sink)
{
    MessageSink old = std::move(Sink());
    Sink() = std::move(sink);
    return old;
}

QMessageBox::StandardButton ShowMessageBox(const MessageRequest& request)
{
    if (Sink()) return Sink()(request);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // No windows to show a box in: say it on the error stream and take the first answer.
        std::fprintf(stderr, "%s: %s\n", request.caption.toLocal8Bit().constData(),
                     request.text.toLocal8Bit().constData());
        return (request.buttons & QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::NoButton;
    }
    QMessageBox box(request.icon, request.caption, request.text, request.buttons, request.owner);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MsgInfo(const QString& text, QWidget* owner)
{
    ShowMessageBox({owner, QStringLiteral("提示"), text, QMessageBox::Information, QMessageBox::Ok});
}

void MsgWarning(const QString& text, QWidget* owner)
{
    ShowMessageBox({owner, QStringLiteral("警告信息"), text, QMessageBox::Warning, QMessageBox::Ok});
}

void MsgError(const QString& text, QWidget* owner)
{
    ShowMessageBox({owner, QStringLiteral("错误信息"), text, QMessageBox::Critical, QMessageBox::Ok});
}

bool MsgConfirm(const QString& text)
{
    return ShowMessageBox({nullptr, QStringLiteral("提示"), text, QMessageBox::Question,
                           QMessageBox::Ok | QMessageBox::Cancel}) == QMessageBox::Ok;
}

QString FormatDateDashes(const QString& text)
{
    // mid() stops at the end of the text, so a short input gives short pieces.
    return text.mid(0, 4) + QLatin1Char('-') + text.mid(4, 2) + QLatin1Char('-') + text.mid(6, 2);
}

QString GetExeBuildDate()
{
    QFileInfo info(ExecutablePath());
    if (!info.exists()) return QString();
    return info.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

QString GetVersionString(const QString& key)
{
    return VersionTable().value(key);
}

QString ProgramFolder()
{
    const QByteArray home = qgetenv("HALVREST_HOME");
    if (!home.isEmpty()) return QDir::cleanPath(QDir(QString::fromLocal8Bit(home)).absolutePath());
    return QFileInfo(ExecutablePath()).absolutePath();
}

QString ProgramFile(const QString& relative)
{
    return ProgramFolder() + QLatin1Char('/') + relative;
}

}  // namespace halvrest
