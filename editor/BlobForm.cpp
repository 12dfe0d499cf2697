#include "editor/BlobForm.h"
#include "editor/FolderMemory.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include "editor/EditorSlot.h"
#include "editor/EditorTexts.h"
#include "platform/data/DataLink.h"
#include "platform/data/DataSet.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Stream.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/Prompts.h"

namespace brenwick {

using plat::data::TDataSetState;
using plat::data::TFieldType;


TBlobForm::TBlobForm(plat::ui::Prompts& Prompts, QWidget* Parent) : QDialog(Parent), prompts_(Prompts) {
  setWindowTitle("Field Viewer");
  resize(480, 380);
  PageControl1 = new QStackedWidget;
  ScrollBox1 = new QScrollArea;
  DBImage1 = new QLabel;
  DBImage1->installEventFilter(this);
  ScrollBox1->setWidget(DBImage1);
  ScrollBox1->setWidgetResizable(true);
  DBRichEdit1 = new QTextEdit;
  DBRichEdit1->setAcceptRichText(false);
  DBRichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  DBRichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  DBRichEdit1->setLineWrapMode(QTextEdit::NoWrap);
  PageControl1->addWidget(ScrollBox1);
  PageControl1->addWidget(DBRichEdit1);

  ToolBar1 = new QToolBar;
  ToolBar1->setIconSize(QSize(30, 30));
  ToolBar1->addSeparator();
  CopyBtn = ToolBar1->addAction("Copy");
  PasteBtn = ToolBar1->addAction("Paste");
  ToolBar1->addSeparator();
  OpenBtn = ToolBar1->addAction("Open");
  SaveBtn = ToolBar1->addAction("Save");
  for (QAction* a : {CopyBtn, PasteBtn, OpenBtn, SaveBtn}) a->setToolTip(a->text());
  BitBtn1 = new QPushButton("Close");
  BitBtn2 = new QPushButton("Cancel");
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(ToolBar1);
  bottom->addStretch(1);
  bottom->addWidget(BitBtn1);
  bottom->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1, 1);
  layout->addLayout(bottom);

  connect(CopyBtn, &QAction::triggered, this, Slot(prompts_, this, [this] { Copy(); }));
  connect(PasteBtn, &QAction::triggered, this, Slot(prompts_, this, [this] { Paste(); }));
  connect(OpenBtn, &QAction::triggered, this, Slot(prompts_, this, [this] { Open(); }));
  connect(SaveBtn, &QAction::triggered, this, Slot(prompts_, this, [this] { Save(); }));
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, Slot(prompts_, this, [this] {
            CancelChange();
            reject();
          }));
  connect(DBRichEdit1, &QTextEdit::textChanged, this, Slot(prompts_, this, [this] { Changed(true); }));
}

bool TBlobForm::IsImage() const { return field_ && field_->DataType() == TFieldType::ftGraphic; }

void TBlobForm::Setup(plat::data::TDataSource* Source, plat::data::TField* Field) {
  QString kind;
  switch (Field->DataType()) {
    case TFieldType::ftMemo:
      kind = texts::SPlainMemo;
      break;
    case TFieldType::ftGraphic:
      kind = texts::SImage;
      break;
    case TFieldType::ftFmtMemo:
      kind = texts::SFormattedMemo;
      break;
    default:
      plat::data::DatabaseError(Field->DisplayName() + texts::SNotViewable);
  }
  source_ = Source;
  field_ = Field;
  setWindowTitle("Viewing field [" + QString::fromStdString(Field->DisplayName()) + "] as " + kind);
  PageControl1->setCurrentWidget(IsImage() ? static_cast<QWidget*>(ScrollBox1) : DBRichEdit1);
  LoadValue();
  SaveBtn->setEnabled(false);
}

void TBlobForm::LoadValue() {
  loading_ = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{loading_};
  plat::data::TMemoryStream stream;
  field_->SaveToStream(stream);
  const QByteArray bytes(reinterpret_cast<const char*>(stream.Memory()), static_cast<qsizetype>(stream.Size()));
  if (IsImage()) {
    QImage image;
    image.loadFromData(bytes);
    DBImage1->setPixmap(QPixmap::fromImage(image));
  } else {
    // A formatted memo is shown and edited as its stored text.
    DBRichEdit1->setPlainText(QString::fromUtf8(bytes));
  }
}

bool TBlobForm::SaveEnabled() const { return SaveBtn->isEnabled(); }

void TBlobForm::Changed(bool StartEdit) {
  if (loading_ || !source_ || !source_->DataSet()) return;
  plat::data::TDataSet* ds = source_->DataSet();
  if (StartEdit && ds->State() == TDataSetState::dsBrowse) ds->Edit();
  SaveBtn->setEnabled(ds->State() != TDataSetState::dsBrowse);
}

void TBlobForm::SetImageBytes(const QByteArray& Bytes) {
  Changed(true);
  plat::data::TMemoryStream stream;
  stream.WriteBuffer(Bytes.constData(), Bytes.size());
  stream.SetPosition(0);
  field_->LoadFromStream(stream);
  LoadValue();
}

void TBlobForm::StoreValue() {
  if (!IsImage() && source_->DataSet()->State() != TDataSetState::dsBrowse)
    field_->SetAsString(DBRichEdit1->toPlainText().toStdString());
}

void TBlobForm::Copy() {
  if (IsImage()) {
    if (!DBImage1->pixmap().isNull()) QApplication::clipboard()->setPixmap(DBImage1->pixmap());
  } else {
    DBRichEdit1->copy();
  }
  Changed(false);
}

void TBlobForm::Paste() {
  if (IsImage()) {
    const QImage image = QApplication::clipboard()->image();
    if (image.isNull()) return;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    SetImageBytes(bytes);
  } else {
    DBRichEdit1->paste();
  }
  Changed(false);
}

void TBlobForm::Open() {
  const char* filter = IsImage() ? texts::SImageOpenFilter : texts::SMemoOpenFilter;
  const std::optional<QString> file =
      prompts_.OpenFile({QString(), filter, Folders ? Folders->Start() : QString(), QString()}, this);
  if (!file) return;
  if (Folders) Folders->Used(*file);
  // A picture field takes only what reads as an image; a memo takes any file.
  if (IsImage() && QImageReader(*file).read().isNull())
    plat::data::DatabaseError((QString(texts::SNotAnImage1) + *file + texts::SNotAnImage2).toStdString());
  plat::data::TDataSet* ds = source_->DataSet();
  if (ds->State() == TDataSetState::dsBrowse) ds->Edit();
  field_->LoadFromFile(file->toStdString());
  LoadValue();
  Changed(false);
}

void TBlobForm::Save() {
  plat::data::TDataSet* ds = source_->DataSet();
  if (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert) {
    StoreValue();
    ds->Post();
  }
  SaveBtn->setEnabled(false);
}

void TBlobForm::CancelChange() {
  plat::data::TDataSet* ds = source_ ? source_->DataSet() : nullptr;
  if (ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert)) ds->Cancel();
  SaveBtn->setEnabled(false);
  if (field_) LoadValue();
}

bool TBlobForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == DBImage1 && Event->type() == QEvent::MouseButtonPress)
    plat::ui::Guard(prompts_, this, [this] { Changed(false); });
  return QDialog::eventFilter(Watched, Event);
}

void TBlobForm::done(int Result) {
  if (SaveEnabled()) {
    const plat::ui::TAnswer answer =
        prompts_.Question(texts::SSaveChangesToField + QString::fromStdString(field_->DisplayName()) + "?",
                          plat::ui::TButtons::YesNoCancel, plat::ui::TMsgKind::Confirmation, this);
    if (answer == plat::ui::TAnswer::Cancel) return;
    const bool ok = plat::ui::Guard(prompts_, this, [&] {
      if (answer == plat::ui::TAnswer::Yes)
        Save();
      else
        CancelChange();
    });
    if (!ok) return;
  }
  QDialog::done(Result);
}

}  // namespace brenwick
