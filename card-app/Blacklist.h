#pragma once
// The blacklist: look-up, copying readings onto it, typing a person in, importing a workbook, the
// blacklist dialog; and exporting listed rows to a workbook.
#include "card-app/FormBase.h"
#include "card-app/ReadingsData.h"
#include "card-app/Workbook.h"

#include <QImage>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace halvrest {

class Clock;
class TPeopleConditionsPanel;
struct TReadingsHooks;

// True when BlackIdCardInfo has a row with the ID number.
bool IsInBlacklist(QSqlDatabase db, const QString& idCardNo);

// Copies the stored reading behind a list row onto the blacklist. On a refused insert: false and
// the failure text "设置黑名单失败,可能此人[ID,name]已存在与黑名单列表中!".
bool CopyToBlacklist(QSqlDatabase db, const TCardRow& row, QString* failure = nullptr);

// Checks of a typed-in person, in order; the failing check's message and the edit to focus.
struct TEntryProblem {
    QString message;
    enum Field { Name, IdCardNo } focus = Name;
};
std::optional<TEntryProblem> CheckBlacklistEntry(QSqlDatabase db, const QString& name, const QString& idCardNo);
// Appends the typed-in person with BlackFlag "是" and, when given, the photo as JPEG.
bool AddBlacklistEntry(QSqlDatabase db, const QString& name, const QString& idCardNo, const QImage* photo,
                       QString* error = nullptr);

struct TImportResult {
    bool ok = false;          // false: the file is no readable workbook, or the database failed
    int imported = 0;         // rows added
    int skippedBlank = 0;     // rows with text but an empty ID number
    int invalid = 0;          // numeric ID cells that cannot hold the number exactly
    QString error;
};
// Imports rows 2.. of the workbook's active sheet, read row by row: column 1 ID number, column 2
// name. Rows without text are passed over; rows whose number is already listed are skipped. A file
// that is no workbook, damaged or past the limits changes nothing; its reason is in error.
// progress(done, total) is called during the read.
TImportResult ImportBlacklistWorkbook(QSqlDatabase db, const QString& path,
                                      const std::function<void(long long, long long)>& progress = {},
                                      const TWorkbookLimits& limits = {});
// The closing message of an import.
QString ImportMessage(const TImportResult& result);

// Writes the heading row and the selected rows (in list order) to an .xlsx workbook.
bool ExportCardRecords(const QString& fileName, const TCardRecordArr2& records, const std::vector<bool>& selected,
                       const std::function<void(long long, long long)>& progress = {}, QString* error = nullptr,
                       bool* libraryFailed = nullptr);

// The blacklist dialog: page "黑名单查询 " with the conditions, page "黑名单录入 " to type people in.
class TFrm_PeopleQuery : public TFrm_base {
    Q_OBJECT
public:
    // clock: what "today" is for the condition dates.
    TFrm_PeopleQuery(QSqlDatabase db, TReadingsHooks* hooks, Clock& clock, QWidget* parent = nullptr);

    QTabWidget* PageControl1 = nullptr;
    TPeopleConditionsPanel* Panel = nullptr;
    QLineEdit* Edit1 = nullptr;  // name
    QLineEdit* Edit3 = nullptr;  // ID number
    QLabel* Image1 = nullptr;
    QPushButton* btnOK = nullptr;      // "确定(&O)"
    QPushButton* btnCancel = nullptr;  // "取消(&C)"
    QPushButton* btnAdd = nullptr;     // "录入(&L)"
    QPushButton* btnImport = nullptr;  // "导入Excel(&I)"
    QPushButton* btnEnd = nullptr;     // "结束(&E)"
    QPushButton* btnPhoto = nullptr;   // "图片导入"

    void AddPerson();
    void ImportExcel();
    // Loads a picture file into the image; a file that cannot be loaded is ignored.
    void LoadPhoto(const QString& path);
    bool PhotoLoaded() const { return photoLoaded_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QSqlDatabase db_;
    TReadingsHooks* hooks_;
    QImage photo_;
    bool photoLoaded_ = false;
};

}  // namespace halvrest
