#pragma once
// The station's about dialog.
#include "card-app/FormBase.h"

#include <QString>

#include <array>
#include <functional>

class QAction;
class QLabel;

namespace halvrest {

// Total physical memory in kilobytes (0 when unknown).
unsigned long long TotalMemoryKB();
// "12,345,678 KB".
QString FormatMemoryKB(unsigned long long kb);
// The running operating system in one line, e.g. "Linux 6.1.0-18-amd64 Debian GNU/Linux 12 (bookworm)".
QString OperatingSystemText();

class TFrm_about : public TFrm_DialogBase {
    Q_OBJECT
public:
    using VersionLookup = std::function<QString(const QString& key)>;
    // lookup: the version table (default: the compiled-in one).
    explicit TFrm_about(QWidget* parent = nullptr, VersionLookup lookup = {});

    QLabel* ProductName = nullptr;
    QLabel* ProductVersion = nullptr;
    QLabel* FileDescription = nullptr;
    QLabel* LegalCopyright = nullptr;
    QLabel* FileVersion = nullptr;
    QLabel* CompanyName = nullptr;
    QLabel* LegalTrademarks = nullptr;
    QLabel* InternalName = nullptr;
    QLabel* OriginalFilename = nullptr;
    QLabel* ReleaseTime = nullptr;
    QLabel* OperatingSystem = nullptr;
    QLabel* SystemMemory = nullptr;
    QLabel* Image2 = nullptr;
    QAction* Act_BtnOK = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Shows the about dialog modally.
void ShowAboutDialog(QWidget* parent = nullptr);

}  // namespace halvrest
