#pragma once
// The busy window shown during long jobs: one instance at most, a red message line and a
// progress bar that runs as an activity indicator until a job reports its progress.
#include <QWidget>

class QLabel;
class QProgressBar;

namespace halvrest {

class TFrm_ShowProgress : public QWidget {
    Q_OBJECT
public:
    explicit TFrm_ShowProgress(QWidget* parent = nullptr);

    QLabel* LblShow = nullptr;
    QProgressBar* Animate1 = nullptr;

    void SetText(const QString& text);
    // done of total; total <= 0 switches back to the activity indicator.
    void SetProgress(long long done, long long total);
    void AllowClose() { canClose_ = true; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool canClose_ = false;
};

// Creates the window when there is none, shows it and sets its text at once.
void ShowBusy(const QString& text);
// Moves the progress bar of the busy window, when one is shown; keeps the window painted.
void SetBusyProgress(long long done, long long total);
// Closes and frees the busy window; does nothing without one.
void HideBusy();
// The busy window now shown, or null.
TFrm_ShowProgress* BusyWindow();

}  // namespace halvrest
