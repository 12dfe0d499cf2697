// The field viewer: shows a memo, formatted memo or picture field of the active record, and
// edits it (the first change puts the table into edit state; Save posts, Cancel cancels).
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTextEdit;
class QToolBar;
class QAction;

namespace plat::data {
class TDataSource;
class TField;
}  // namespace plat::data
namespace plat::ui {
class Prompts;
}

namespace brenwick {

class TFolderMemory;

class TBlobForm : public QDialog {
  Q_OBJECT

public:
  explicit TBlobForm(plat::ui::Prompts& Prompts, QWidget* Parent = nullptr);

  // Shows Field of Source's dataset; other than Memo, FmtMemo and Graphic is refused.
  void Setup(plat::data::TDataSource* Source, plat::data::TField* Field);

  void Copy();
  void Paste();
  void Open();
  void Save();
  void CancelChange();
  bool SaveEnabled() const;

  QPushButton* BitBtn1;  // Close
  QPushButton* BitBtn2;  // Cancel
  QToolBar* ToolBar1;
  QAction *CopyBtn, *PasteBtn, *OpenBtn, *SaveBtn;
  QStackedWidget* PageControl1;
  QScrollArea* ScrollBox1;
  QLabel* DBImage1;
  QTextEdit* DBRichEdit1;
  // Where the Open dialog starts (the main window's); null: the dialog's own choice.
  TFolderMemory* Folders = nullptr;

  // Closing with an unsaved change asks whether to save it (Yes, No, Cancel).
  void done(int Result) override;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  bool IsImage() const;
  void LoadValue();
  // The table into edit state (when browsing), then Save follows the state.
  void Changed(bool StartEdit);
  void StoreValue();
  void SetImageBytes(const QByteArray& Bytes);

  plat::ui::Prompts& prompts_;
  plat::data::TDataSource* source_ = nullptr;
  plat::data::TField* field_ = nullptr;
  bool loading_ = false;
  bool imageChanged_ = false;
};

}  // namespace brenwick
