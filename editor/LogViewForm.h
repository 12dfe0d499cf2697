// The log viewer: the engine log's lines in a read-only memo, shown modally.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace sarnov {
class TVrkDataBase;
}

namespace brenwick {

class TLogViewerForm : public QDialog {
  Q_OBJECT

public:
  // The memo starts with one empty line.
  explicit TLogViewerForm(QWidget* Parent = nullptr);
  void AppendLines(const std::vector<std::string>& Lines);
  // Appends the engine log's lines as the database component gives them.
  void AppendEngineLog(const sarnov::TVrkDataBase& Database);
  QStringList Lines() const;

  QPlainTextEdit* pmLog = nullptr;
  QPushButton* btnClose = nullptr;
};

}  // namespace brenwick
