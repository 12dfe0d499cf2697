// DbNavigator: the ten buttons that move and edit a dataset (First, Prior, Next, Last,
// Insert, Delete, Edit, Post, Cancel, Refresh), enabled by the dataset's state. Delete asks
// "Delete record?" first (ConfirmDelete). Errors are shown through Prompts.
#pragma once

#include <array>
#include <memory>

#include <QToolBar>

#include "platform/data/DataLink.h"

class QAction;

namespace plat::ui {

class Prompts;

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
constexpr int kNavigateBtnCount = 10;

class DbNavigator : public QToolBar {
  Q_OBJECT

public:
  explicit DbNavigator(Prompts& Prompts, QWidget* Parent = nullptr);
  ~DbNavigator() override;

  plat::data::TDataSource* DataSource() const;
  void SetDataSource(plat::data::TDataSource* Value);
  bool ConfirmDelete = true;

  QAction* Button(TNavigateBtn Btn) const { return actions_[static_cast<size_t>(Btn)]; }
  // Runs a button's action as a click would (errors shown through Prompts).
  void BtnClick(TNavigateBtn Btn);
  // Enables each button by the dataset's state.
  void UpdateButtons();

signals:
  // After a button's action ran (also when it failed).
  void Clicked(plat::ui::TNavigateBtn Btn);

private:
  class TNavDataLink;
  void Act(TNavigateBtn Btn);

  Prompts& prompts_;
  std::unique_ptr<TNavDataLink> link_;
  std::array<QAction*, kNavigateBtnCount> actions_{};
};

}  // namespace plat::ui
