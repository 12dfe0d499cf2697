#pragma once
// Printing a stored person onto the card form: the card layout (Print/card.frf), filling it from a
// stored row, preview and direct printing.
#include "card-app/IDCard.h"

#include <QFont>
#include <QImage>
#include <QMap>
#include <QRectF>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <vector>

class QPainter;
class QPrinter;
class QWidget;

namespace halvrest {

// One object of the layout. Positions and sizes are in layout pixels (96 per inch).
struct TCardLayoutObject {
    enum Kind { Text, Picture, Label };
    Kind kind = Text;
    QString name;  // labels have none
    QRectF rect;
    QString text;
    QFont font;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    bool frame = false;
    bool wrap = false;
    QImage picture;
};

// The card layout: a page size and its objects, drawn in file order.
class TCardReport {
public:
    // Reads a layout; false with an error text when the file is missing or damaged.
    bool LoadFromFile(const QString& path, QString* error = nullptr);
    bool LoadFromText(const QString& text, QString* error = nullptr);

    TCardLayoutObject* FindObject(const QString& name);
    const std::vector<TCardLayoutObject>& Objects() const { return objects_; }
    QSizeF PageSize() const { return page_; }

    // Runs before each object is drawn (the report's before-print handler).
    std::function<void(TCardReport&, TCardLayoutObject&)> OnBeforePrint;

    // Draws the page scaled into target.
    void Render(QPainter& painter, const QRectF& target);
    // Prints one page on the printer (one copy); false when the printer cannot start.
    bool Print(QPrinter& printer);

private:
    QSizeF page_;
    std::vector<TCardLayoutObject> objects_;
};

// Path of the layout: Print/card.frf in the program's folder.
QString CardTemplatePath();

// The texts the layout's objects get from a print block and its addresses.
QMap<QString, QString> CardPrintTexts(const CardTextData& block, const TAddAddresses& addresses);

// The photo column's bytes as an image, recognised by content (BMP, JPEG and what Qt reads).
// Empty bytes give a null image with ok true; bytes that are no image give ok false.
QImage LoadPhotoBytes(const QByteArray& bytes, bool* ok = nullptr);

// Before-print handler: the picture of "picphoto", with the colour of its pixel (5, 5) made
// transparent, is drawn onto the picture of "PicGH" at (230, 30).
void cardReportBeforePrint(TCardReport& report, TCardLayoutObject& object);

// Fills the print block, the address block and the picture from the most recent stored row of the
// ID number: kind "1" reads IdCardInfo, any other kind BlackIdCardInfo. False with an error text
// when there is no such row, the photo cannot be read or the database fails.
bool LoadCardFromDb(QSqlDatabase db, CardTextData& block, TAddAddresses& addresses, QImage& picture,
                    const QString& idCardNo, const QString& kind, QString* error = nullptr);

// Fills the layout from the block (nothing when the block is all zero bytes) and shows the preview
// or prints directly. A layout that cannot be loaded shows "载入打印文件出错！". Returns whether
// something was shown or printed.
bool PreviewCard(const CardTextData& block, const TAddAddresses& addresses, const QImage& picture,
                 QWidget* parent = nullptr);
// Printing fails with error set (kNoPrinterText when no printer is installed); nothing is then
// reported as printed.
bool PrintCardDirect(const CardTextData& block, const TAddAddresses& addresses, const QImage& picture,
                     QString* error = nullptr);
// Zeroes a block, loads the person and previews it; a load error is shown in an error box.
bool PreviewById(QSqlDatabase db, const QString& idCardNo, const QString& kind, QWidget* parent = nullptr);

// Where filled reports go. The defaults show QPrintPreviewDialog and print on the default printer;
// tests put PDF output or a recorder here. Each returns the one installed before.
using CardReportSink = std::function<bool(TCardReport& report)>;
CardReportSink SetCardPreviewSink(CardReportSink sink);
CardReportSink SetCardPrintSink(CardReportSink sink);

// Said when printing is asked for and no printer is installed.
inline const QString kNoPrinterText = QStringLiteral("没有可用的打印机，无法打印!");
// Whether printing can go anywhere: a report sink is installed, or a printer is (tests replace the
// printer check; SetPrinterCheck returns the one installed before, empty for the system's).
bool PrinterAvailable();
using PrinterCheck = std::function<bool()>;
PrinterCheck SetPrinterCheck(PrinterCheck check);

// Prints a filled report into a PDF file (used by tests and for checking the layout).
bool PrintReportToPdf(TCardReport& report, const QString& pdfPath);

}  // namespace halvrest
