#pragma once
// What the station's windows share: the data module (database connection and its settings), the
// reader's functions, the clock, the photo folder and the state of the stored-readings list. Start-up
// makes one and hands it to the main window, which hands it on; tests build their own.
#include "card-app/Clock.h"
#include "card-app/DataModule.h"
#include "card-app/IDCard.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>

namespace halvrest {

class StationContext {
public:
    // No data module: windows that are handed a connection of their own (tests) run on it.
    StationContext();
    // Opens the data module with the settings; a failure is shown in an error box and the station goes on.
    explicit StationContext(const DbSettings& settings);
    ~StationContext();
    StationContext(const StationContext&) = delete;
    StationContext& operator=(const StationContext&) = delete;

    // Settings from ProgramFile("Config.ini"), as the running station uses them.
    static std::unique_ptr<StationContext> FromConfig();

    // The data module, nullptr when built without one.
    TDM_Main* DataModule() const { return dataModule_.get(); }
    // The data module's shared connection, or an invalid one without a data module.
    QSqlDatabase Database() const;
    // Why the data module's connection did not open (empty when it did or there is none).
    QString ConnectionError() const;

    // The clock: the real one unless a test puts its own in place (not owned; nullptr: the real one).
    Clock& Time() const { return clock_ ? *clock_ : RealClock(); }
    void SetClock(Clock* clock) { clock_ = clock; }

    // The reader library's functions (tests put a scripted fake here before the main window is made).
    ReaderApi Reader = RealReaderApi();

    // Photo folder: ProgramFolder() + "/Photo"; set and created by the main window.
    QString PhotoFolder;
    // Which list page 1 shows: "IdCardInfo" with ListMode 0 (readings), "BlackIdCardInfo" with 1
    // (blacklist); and the ID number of the row last opened.
    QString CurrentTableName = QStringLiteral("IdCardInfo");
    int ListMode = 0;
    QString SelectedIdCardNo;
    // Direction of the stored-readings list's sort; false at start.
    bool SortAscending = false;

private:
    std::unique_ptr<TDM_Main> dataModule_;
    Clock* clock_ = nullptr;
};

}  // namespace halvrest
