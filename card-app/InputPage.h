#pragma once
// Typing the card's fields into other programs' windows: eight global hot keys (manual mode) or a
// configured list of input boxes of one or more windows (automatic mode), and the set-up dialog.
#include "reader/Qov_Orvalis.h"
#include "platform/desktop/Desktop.h"

#include <QDialog>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSocketNotifier;
class QSqlQueryModel;
class QTableView;
class QTimer;

namespace halvrest {

class Clock;
class CSysTem;

// Pick-list texts of the 13 items, item n at position n-1.
extern const std::array<const char*, 13> InputItemNames;
// Item typed by hot key 1-8 (position 0-7).
constexpr std::array<int, 8> kHotKeyItems = {1, 2, 3, 6, 7, 8, 9, 10};
// Longest window title kept and compared.
constexpr int kMaxWinNameChars = 49;

// The key and modifier lists of the set-up dialog: entry number to Windows key code and flags, and back.
// Keys: 0 "无", 1-12 "F1".."F12", 13-22 "0".."9", 23-48 "A".."Z". Modifiers: 0 "无", 1 "ALT", 2 "CTRL", 3 "SHIFT".
const QStringList& KeyEntryTexts();
const QStringList& ModifierEntryTexts();
int KeyEntryToVirtualKey(int entry);     // 0 for entry 0 or out of range
int VirtualKeyToKeyEntry(int virtualKey); // 0 when the code has no entry
int ModifierEntryToFlags(int entry);     // 0, 1, 2, 4
int FlagsToModifierEntry(int flags);     // 0 when the flags have no entry

// A window title as stored and compared: trimmed, cut to its first 49 characters, trimmed again.
QString CutWindowTitle(const QString& title);

class CPageInput {
public:
    // db: the connection for ManInput and IDCardInput. Any of the desktop parts may be null (no X11):
    // the operations that need it then do nothing. clock null: the real clock.
    CPageInput(QSqlDatabase db, plat::desktop::Typist* typist, plat::desktop::WindowList* windows,
               plat::desktop::HotKeyRegistrar* hotKeys, Clock* clock = nullptr);
    ~CPageInput();
    CPageInput(const CPageInput&) = delete;
    CPageInput& operator=(const CPageInput&) = delete;

    // Target window title and handle.
    QString TargetTitle;
    plat::desktop::WindowId TargetWindow = 0;
    bool Loaded = false;
    std::array<int, 8> KeyCodes{};
    std::array<int, 8> KeyModifiers{};
    bool Armed = false;
    CardTextData Card{};

    // Text of item 1-13 of the card copy (empty for any other number).
    QString FieldText(int serial) const;

    bool LoadHotKeys();
    // Registers the eight keys; a key the desktop refuses stays inactive. Marks armed.
    void RegisterKeys();
    void UnregisterKeys();
    void Arm(const CardTextData& card);
    void Disarm();
    // A hot key arrived: types the item of the first key whose flags and code match.
    void HotKeyHandler(unsigned modifiers, int virtualKey);
    plat::desktop::WindowId FindTargetWindow();
    // Types the configured items into their windows; stops for this card when the target window is
    // not (or no longer) the active one, so nothing lands in another program.
    void AutoInput();

    QSqlDatabase Database() const { return db_; }
    plat::desktop::WindowList* Windows() const { return windows_; }
    // Why the last key registration failed for key i (empty when it succeeded).
    const std::array<QString, 8>& RegisterErrors() const { return registerErrors_; }

private:
    Clock& TheClock() const;

    QSqlDatabase db_;
    plat::desktop::Typist* typist_;
    plat::desktop::WindowList* windows_;
    plat::desktop::HotKeyRegistrar* hotKeys_;
    Clock* clock_;
    QSocketNotifier* notifier_ = nullptr;  // stands for the hidden window that receives the hot keys
    std::array<QString, 8> registerErrors_;
};

// The X11 desktop of the running station: null parts when no X11 display is in use.
struct StationDesktop {
    std::unique_ptr<plat::desktop::Typist> typist;  // also the window list
    std::unique_ptr<plat::desktop::HotKeyRegistrar> hotKeys;
    plat::desktop::Typist* Typist() const;
    plat::desktop::WindowList* Windows() const;
};
StationDesktop OpenStationDesktop();

class TFrm_InputPage : public QDialog {
    Q_OBJECT
public:
    // sys: InputMode and its saving; input: the station's typing object; db: the connection the dialog
    // opens its tables on.
    TFrm_InputPage(CSysTem& sys, CPageInput& input, QSqlDatabase db, QWidget* parent = nullptr);
    ~TFrm_InputPage() override;

    QRadioButton* rbAuto = nullptr;    // "自动录入"
    QRadioButton* rbManual = nullptr;  // "手工录入"
    QGroupBox* gbAuto = nullptr;       // "自动录入设置"
    QGroupBox* gbManual = nullptr;     // "手动键值设置"
    QLineEdit* edtWinName = nullptr;
    QComboBox* cmbItem = nullptr;
    QComboBox* cmbPosition = nullptr;
    QTableView* grdInput = nullptr;
    QPushButton* btnChange = nullptr;  // "变 更"
    QPushButton* btnAdd = nullptr;     // "增 加"
    QPushButton* btnClear = nullptr;   // "清 除"
    QPushButton* btnEnd = nullptr;     // "结束设置"
    std::array<QComboBox*, 8> cmbModifier{};
    std::array<QComboBox*, 8> cmbKey{};
    QTimer* tmCapture = nullptr;

    bool KeysChanged() const { return keysChanged_; }
    // One tick of the capture timer.
    void CaptureTick();
    void ChangeClick();
    void AddClick();
    void ClearClick();
    // Reopens the grid on IDCardInput sorted by WinName and InputPosition.
    void ReopenGrid();
    // The closing checks; false keeps the dialog open (after the message).
    bool CanClose();
    // What happens when the dialog closes (settings, hot keys).
    void ApplyOnClose();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void BuildWindow();
    void ModeClicked();
    bool RefillManInput();

    CSysTem& sys_;
    CPageInput& input_;
    QSqlDatabase db_;
    QSqlQueryModel* model_ = nullptr;
    QString modeAtShow_;
    bool keysChanged_ = false;
    bool loading_ = false;
    bool closing_ = false;
};

}  // namespace halvrest
