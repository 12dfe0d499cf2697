#pragma once
// The small card window that lives while the station sits in the notification area.
#include <QWidget>

#include <array>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;

namespace halvrest {

class TFShowCard : public QWidget {
    Q_OBJECT
public:
    explicit TFShowCard(QWidget* parent = nullptr);

    QLabel* Img_Photo = nullptr;
    QFrame* ShapeLight = nullptr;
    QLineEdit* cedt_Name = nullptr;
    std::array<QLineEdit*, 6> CoolEdits{};  // CoolEdit1 to CoolEdit5, CoolEdit7
    QPlainTextEdit* cmem_Address = nullptr;
    QTimer* Timer1 = nullptr;
    // Counter of the timer.
    int Counter = 0;

    // One tick: hidden unless the counter is 1-4 (then it counts on); above 8 it starts again at 0.
    void Timer1Timer();
};

}  // namespace halvrest
