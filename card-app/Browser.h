#pragma once
// The built-in web browser: history, back/forward/stop/refresh, address box, links bar, about box.
#include <QDialog>
#include <QStringList>
#include <QUrl>

class QAction;
class QComboBox;
class QLabel;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace halvrest {

// The home-page address: Config.ini, section "ReadCardConfig", key "HomePage"; default the help page
// shipped beside the program (help/index.html), so it works offline.
QString BrowserHomePage();
// Only http and https addresses leave the station (logo, links bar).
bool IsWebAddress(const QString& address);

// The browser's history: visited addresses and the current position.
class TBrowserHistory {
public:
    // Before each navigation: a new address drops the entries from the current one on when the position
    // is not the last, then is appended; a known address just becomes current.
    void BeforeNavigate(const QString& address);
    bool CanBack() const { return !entries_.isEmpty() && position_ > 0; }
    bool CanForward() const { return !entries_.isEmpty() && position_ < entries_.size() - 1; }
    QString BackAddress() const { return CanBack() ? entries_.at(position_ - 1) : QString(); }
    QString ForwardAddress() const { return CanForward() ? entries_.at(position_ + 1) : QString(); }
    const QStringList& Entries() const { return entries_; }
    int Position() const { return position_; }

private:
    QStringList entries_;
    int position_ = -1;
};

class TMainForm : public QDialog {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    TBrowserHistory History;
    QComboBox* cmbAddress = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QToolBar* tbNavigate = nullptr;
    QToolBar* tbAddress = nullptr;
    QToolBar* tbLinks = nullptr;
    QToolButton* btnLink = nullptr;  // "汀澜舟网站"
    QAction* BackAction = nullptr;
    QAction* ForwardAction = nullptr;
    QAction* StopAction = nullptr;
    QAction* RefreshAction = nullptr;
    QAction* mnuToolbar = nullptr;  // "工具兰"
    QAction* mnuStatusBar = nullptr;

    // Navigates to the address box's text.
    void Navigate();
    // Called before each navigation of the page (links included).
    void BeforeNavigate(const QString& address);
    void UpdateActions();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void DownloadBegin();
    void DownloadComplete();
    void LinkClick();

    struct View;
    View* view_ = nullptr;
    bool fromAddressBox_ = false;
};

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);
    QLabel* PhysMem = nullptr;
    QLabel* OS = nullptr;

protected:
    // "OK" is also the cancel button: Escape and the close box end with OK too.
    void reject() override { accept(); }
};

void ShowBrowserAbout(QWidget* parent = nullptr);
// Creates the browser window, shows it modally and frees it.
void ShowBrowser(QWidget* parent = nullptr);

}  // namespace halvrest
