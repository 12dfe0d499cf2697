#pragma once
// A fresh station database from schema.sql in a temporary folder, and a message recorder.
#include "card-app/Global.h"
#include "support/StationSchema.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <gtest/gtest.h>

namespace readings_test {

inline QString SourceDir()
{
    const QByteArray s = qgetenv("HALVREST_SOURCE_DIR");
    return s.isEmpty() ? QStringLiteral(".") : QString::fromLocal8Bit(s);
}

class TestDb {
public:
    TestDb()
    {
        name_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db_.setDatabaseName(dir_.filePath(QStringLiteral("test.db")));
        EXPECT_TRUE(db_.open());
        const QString error = RunStationSchema(db_, SourceDir());
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
    ~TestDb()
    {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase db() const { return db_; }
    QString Dir() const { return dir_.path(); }

    void AddReading(const QString& id, const QString& name, const QString& sex, const QString& nation,
                    const QString& readTime, const QString& born = QStringLiteral("1980-01-05"),
                    const QByteArray& photo = {}, const QString& table = QStringLiteral("IdCardInfo"))
    {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("insert into %1 (IdCardNo, Name, Sex, Nation, Born, Address, GrantDept, "
                                 "UsefulLifeBegin, UsefulLifeEnd, ReadTime, AddAddress1, AddAddress2, DeptCode, "
                                 "DeptName, BlackFlag, photo) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)").arg(table));
        const QVariantList values = {id, name, sex, nation, born, QStringLiteral("北京市东城区"), QStringLiteral("北京市公安局"),
                                     QStringLiteral("20200101"), QStringLiteral("20300101"), readTime, QString(), QString(),
                                     QStringLiteral("0101"), QStringLiteral("前台"), QStringLiteral("否"),
                                     photo.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(photo)};
        for (const QVariant& v : values) q.addBindValue(v);
        EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }

    int Count(const QString& sql)
    {
        QSqlQuery q(db_);
        EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        return q.next() ? q.value(0).toInt() : -1;
    }

private:
    QTemporaryDir dir_;
    QString name_;
    QSqlDatabase db_;
};

// Records every message box and answers OK (or Cancel when refuse is set).
class MessageRecorder {
public:
    MessageRecorder()
    {
        previous_ = halvrest::SetMessageSink([this](const halvrest::MessageRequest& r) {
            texts.append(r.text);
            return refuse ? QMessageBox::Cancel : QMessageBox::Ok;
        });
    }
    ~MessageRecorder() { halvrest::SetMessageSink(previous_); }
    QStringList texts;
    bool refuse = false;

private:
    halvrest::MessageSink previous_;
};

// Writes an .xls with xlwt; false when /usr/bin/python3 or xlwt is not there. claimedRows and
// claimedColumns > 0 make the sheet's DIMENSION record claim that size, whatever its cells span.
inline bool MakeXls(const QString& path, const QString& rowsPython, long claimedRows = 0, int claimedColumns = 0)
{
    if (!QFile::exists("/usr/bin/python3")) return false;
    const QString script = QStringLiteral(
        "import sys, struct\n"
        "try:\n    import xlwt\nexcept ImportError:\n    sys.exit(3)\n"
        "wb = xlwt.Workbook(encoding='utf-8')\nws = wb.add_sheet('S1')\n"
        "rows = %1\n"
        "for r, row in enumerate(rows):\n"
        "    for c, v in enumerate(row):\n"
        "        if v is not None: ws.write(r, c, v)\n"
        "wb.save(sys.argv[1])\n"
        "if %2 > 0:\n"
        "    data = bytearray(open(sys.argv[1], 'rb').read())\n"
        "    at = data.find(b'\\x00\\x02\\x0e\\x00')\n"
        "    if at < 0: sys.exit(4)\n"
        "    data[at + 8:at + 12] = struct.pack('<I', %2)\n"
        "    data[at + 14:at + 16] = struct.pack('<H', %3)\n"
        "    open(sys.argv[1], 'wb').write(data)\n")
                               .arg(rowsPython)
                               .arg(claimedRows)
                               .arg(claimedColumns);
    QProcess p;
    p.start("/usr/bin/python3", {"-c", script, path});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace readings_test
