#pragma once
// The control's visible parts as Qt widgets: its drawing, the property page and the about box.
// Kept apart from the control so that the control itself needs no Qt application.
#include <QDialog>
#include <QWidget>

namespace pellimor {

// The control's face: the rectangle filled white, then an ellipse touching its sides.
class PellimorView : public QWidget {
public:
    explicit PellimorView(QWidget* parent = nullptr);
    static void Draw(QPainter& painter, const QRect& bounds);

protected:
    void paintEvent(QPaintEvent*) override;
};

// Property page "General": a single static text, no controls.
QWidget* CreatePropertyPage(QWidget* parent = nullptr);
// About box: caption "About Pellimor Control", the icon, the control's description and OK.
QDialog* CreateAboutBox(QWidget* parent = nullptr);

}  // namespace pellimor

// Shows the about box modally; -1 when no Qt application is running.
extern "C" __attribute__((visibility("default"))) int PellimorShowAboutBox();
