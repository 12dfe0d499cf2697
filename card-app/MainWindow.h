#pragma once
// The station's main window: the card panel, the reading loop, the clock, the actions and menus.
#include <QDateTime>
#include <QImage>
#include <QMainWindow>
#include <QString>

#include <array>
#include <functional>
#include <memory>

#include "card-app/IDCard.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QStackedWidget;
class QStatusBar;
class QTimer;
class QToolBar;
class QWidget;
class QFrame;

namespace halvrest {

class CSysTem;
class StationContext;

enum class TLightColor { Red, Green, White };

class TFrm_Main : public QMainWindow {
    Q_OBJECT
public:
    // context: what the station's windows share (data module, reader, clock, list state); it outlives
    // the window.
    explicit TFrm_Main(StationContext& context, QWidget* parent = nullptr);
    ~TFrm_Main() override;

    // --- operations -------------------------------------------------------------------------
    void StartReading();
    void DisconnectReader();
    void ConnectReader();
    int CheckConnection();
    void CloseReaderPort();
    void ClearCardDisplay();
    void ShowStatus(const QString& text0, const QString& text1);
    void ShowClock();
    // Shows the card; throws when a code of the card cannot be turned into text (after the
    // blacklist look-up and the light have happened) or when the look-up fails (no light then).
    void DisplayCard(const CardTextData& card, const std::array<QString, 2>& addresses, QImage& bitmap);
    void SetLight(TLightColor colour);
    bool IsBlacklisted(const CardTextData& card);
    void ShowInputPage();

    // Timer handlers, public so tests can drive the loop without an event loop.
    void Timer_ReadCardTimer();
    void tm_systemtimeTimer();

    // --- hooks for windows built elsewhere ------------------------------------------------------
    // Setting a hook enables its action; an action whose hook is unset stays disabled.
    void SetReadingsQuery(std::function<void()> run);    // Act_Query, after its gate, on page 1
    void SetBlacklistQuery(std::function<void()> run);   // Act_QueryBlack, after its gate, on page 1
    void SetPrint(std::function<void()> run);            // Act_Print
    void SetBatchPrint(std::function<void()> run);       // Act_batchPrint
    void SetHomePage(std::function<void()> run);         // Act_About (browser window)
    void SetAbout(std::function<void()> run);            // Act_Help (about dialog)
    void SetInputSetup(std::function<void()> runModal);  // the input set-up dialog of Act_Input
    // Called after a reading is stored when automatic printing is on (trimmed ID number).
    void SetAutoPrint(std::function<void(const QString& idCardNo)> run);
    // Input of the card's fields into another window: disarm before a reading, hand over after it.
    void SetCardInput(std::function<void()> disarm, std::function<void(const CardTextData& card, bool automatic)> input);
    // Replaces the page-1 placeholder (the stored-readings list) and returns the page index.
    int SetReadingsPage(QWidget* page);

    // --- parts ---------------------------------------------------------------------------------
    QStackedWidget* PageControlEx1 = nullptr;
    QWidget* cpnl_IDCard = nullptr;
    QLabel* img_logo = nullptr;
    QLineEdit* cedt_Name = nullptr;
    QLineEdit* cedt_Sex = nullptr;
    QLineEdit* cedt_Nation = nullptr;
    QLineEdit* cedt_Born = nullptr;
    QLineEdit* cedt_IdCardNo = nullptr;
    QLineEdit* cedt_GrantDept = nullptr;
    QLineEdit* cedt_UsefulLife = nullptr;
    QPlainTextEdit* cmem_Address = nullptr;
    QPlainTextEdit* cmem_Address1 = nullptr;
    QPlainTextEdit* cmem_Address2 = nullptr;
    QLabel* lbl_Photo = nullptr;     // "照片", shown while no photo is shown
    QLabel* Img_Photo = nullptr;
    QFrame* ShapeLight = nullptr;
    QLabel* lblMessage = nullptr;
    QStatusBar* dxstb_Msg = nullptr;
    std::array<QLabel*, 3> dxstb_Panels{};
    QTimer* Timer_ReadCard = nullptr;
    QTimer* tm_systemtime = nullptr;

    // The 17 actions, in the order of the action captions.
    QAction* Act_SysConfig = nullptr;
    QAction* Act_Connected = nullptr;
    QAction* Act_DisConnected = nullptr;
    QAction* Act_StartReadCard = nullptr;
    QAction* Act_StopReadCard = nullptr;
    QAction* Act_About = nullptr;
    QAction* Act_Exit = nullptr;
    QAction* Act_Help = nullptr;
    QAction* Act_Query = nullptr;
    QAction* Act_Print = nullptr;
    QAction* Act_Keyboard = nullptr;
    QAction* Act_Sys = nullptr;
    QAction* Act_H = nullptr;
    QAction* Act_batchPrint = nullptr;
    QAction* Act_QueryBlack = nullptr;
    QAction* Act_CopyBlack = nullptr;
    QAction* Act_Input = nullptr;
    std::array<QAction*, 17> AL_Main{};

    QMenu* mnuSystem = nullptr;
    QMenu* mnuPolicy = nullptr;  // "政策查询"
    QAction* Act_PolicyNational = nullptr;  // "国家相关政策(&G)", disabled until wired
    QAction* Act_PolicyUser = nullptr;      // "用户办证信息(&I)", disabled until wired
    QMenu* mnuHelp = nullptr;
    QToolBar* ToolBar1 = nullptr;

    StationContext& Context() const { return context_; }
    CCardUse* CardUse() const { return cardUse_.get(); }
    CSysTem* SysTem() const { return sysTem_.get(); }
    const QString& StatusText0() const { return status_[0]; }
    const QString& StatusText1() const { return status_[1]; }
    // Colour of the light while it is shown.
    TLightColor LightColour() const { return lightColour_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void BuildActions();
    void BuildMenus();
    void StoreReading(const CardTextData& card, const std::array<QString, 2>& addresses, const QImage& bitmap);
    void SavePhotoCopy(const CardTextData& card, const QString& photoFile, const QImage& bitmap);
    void SetHook(QAction* action, std::function<void()>& slot, std::function<void()> run);
    QString PortText() const;
    void Repaint();

    void Act_SysConfigExecute();
    void Act_ConnectedExecute();
    void Act_DisConnectedExecute();
    void Act_QueryExecute();
    void Act_QueryBlackExecute();
    void Act_KeyboardExecute();
    void Act_InputExecute();
    void Act_ExitExecute();
    void Init();

    StationContext& context_;
    std::unique_ptr<CCardUse> cardUse_;
    std::unique_ptr<CSysTem> sysTem_;
    QString status_[2];
    TLightColor lightColour_ = TLightColor::White;
    QDateTime shownAt_;  // when the shown card was read
    QString readingFailure_;  // what failed after the last card was read (kept until the next card)

    std::function<void()> readingsQuery_, blacklistQuery_, inputSetup_;
    std::function<void()> print_, batchPrint_, homePage_, about_;
    std::function<void(const QString&)> autoPrint_;
    std::function<void()> disarmInput_;
    std::function<void(const CardTextData&, bool)> cardInput_;
    bool closing_ = false;
};

}  // namespace halvrest
