#include "platform/ui/DbNavigator.h"

#include <QAction>
#include <QToolButton>

#include "platform/data/DataSet.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/UiTexts.h"

namespace plat::ui {

using plat::data::TDataSet;

class DbNavigator::TNavDataLink : public plat::data::TDataLink {
public:
  explicit TNavDataLink(DbNavigator& Owner) : owner_(Owner) {}

protected:
  void ActiveChanged() override { owner_.UpdateButtons(); }
  void DataSetChanged() override { owner_.UpdateButtons(); }
  void DataSetScrolled(int) override { owner_.UpdateButtons(); }
  void EditingChanged() override { owner_.UpdateButtons(); }

private:
  DbNavigator& owner_;
};

namespace {

struct TButtonInfo {
  const char* glyph;
  const char* hint;
};

constexpr TButtonInfo kButtons[kNavigateBtnCount] = {
    {"|\u25C0", texts::SFirstRecord}, {"\u25C0", texts::SPriorRecord},  {"\u25B6", texts::SNextRecord},
    {"\u25B6|", texts::SLastRecord},  {"+", texts::SInsertRecord},      {"\u2212", texts::SDeleteRecord},
    {"\u25B2", texts::SEditRecord},   {"\u2713", texts::SPostEdit},     {"\u2717", texts::SCancelEdit},
    {"\u21BB", texts::SRefreshRecord}};

}  // namespace

DbNavigator::DbNavigator(Prompts& Prompts, QWidget* Parent)
    : QToolBar(Parent), prompts_(Prompts), link_(std::make_unique<TNavDataLink>(*this)) {
  setFloatable(false);
  setMovable(false);
  for (int i = 0; i < kNavigateBtnCount; ++i) {
    const auto btn = static_cast<TNavigateBtn>(i);
    QAction* action = addAction(QString::fromUtf8(kButtons[i].glyph));
    action->setToolTip(QString::fromUtf8(kButtons[i].hint));
    action->setObjectName(QString::fromUtf8(kButtons[i].hint));
    connect(action, &QAction::triggered, this, [this, btn] { BtnClick(btn); });
    // Buttons take the focus on a click, so an open grid editor commits its text first.
    if (QWidget* w = widgetForAction(action)) w->setFocusPolicy(Qt::StrongFocus);
    actions_[static_cast<size_t>(i)] = action;
  }
  UpdateButtons();
}

DbNavigator::~DbNavigator() { link_->SetDataSource(nullptr); }

plat::data::TDataSource* DbNavigator::DataSource() const { return link_->DataSource(); }

void DbNavigator::SetDataSource(plat::data::TDataSource* Value) {
  link_->SetDataSource(Value);
  UpdateButtons();
}

void DbNavigator::UpdateButtons() {
  TDataSet* ds = link_->DataSet();
  const bool active = link_->Active() && ds;
  bool canModify = false;
  if (active) {
    try {
      canModify = ds->CanModify();
    } catch (...) {
    }
  }
  const bool editing = active && link_->Editing();
  const bool up = active && !ds->Bof();
  const bool down = active && !ds->Eof();
  auto set = [this](TNavigateBtn b, bool on) { Button(b)->setEnabled(on); };
  set(TNavigateBtn::nbFirst, up);
  set(TNavigateBtn::nbPrior, up);
  set(TNavigateBtn::nbNext, down);
  set(TNavigateBtn::nbLast, down);
  set(TNavigateBtn::nbInsert, canModify);
  set(TNavigateBtn::nbDelete, canModify && !(ds->Bof() && ds->Eof()));
  set(TNavigateBtn::nbEdit, canModify && !editing);
  set(TNavigateBtn::nbPost, canModify && editing);
  set(TNavigateBtn::nbCancel, canModify && editing);
  set(TNavigateBtn::nbRefresh, active);
}

void DbNavigator::BtnClick(TNavigateBtn Btn) {
  Guard(prompts_, this, [this, Btn] { Act(Btn); });
  emit Clicked(Btn);
}

void DbNavigator::Act(TNavigateBtn Btn) {
  TDataSet* ds = link_->DataSet();
  if (!ds || !link_->Active()) return;
  switch (Btn) {
    case TNavigateBtn::nbFirst: ds->First(); break;
    case TNavigateBtn::nbPrior: ds->Prior(); break;
    case TNavigateBtn::nbNext: ds->Next(); break;
    case TNavigateBtn::nbLast: ds->Last(); break;
    case TNavigateBtn::nbInsert: ds->Insert(); break;
    case TNavigateBtn::nbDelete:
      if (!ConfirmDelete || prompts_.ConfirmLoss(QString::fromUtf8(texts::SDeleteRecordQuestion), TMsgKind::Confirmation, this))
        ds->Delete();
      break;
    case TNavigateBtn::nbEdit: ds->Edit(); break;
    case TNavigateBtn::nbPost: ds->Post(); break;
    case TNavigateBtn::nbCancel: ds->Cancel(); break;
    case TNavigateBtn::nbRefresh: ds->Refresh(); break;
  }
}

}  // namespace plat::ui
