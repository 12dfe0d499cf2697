// The login dialog offscreen: caption, labels, limits, tab order, edits per mode, OK and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "engine/access/ui/vrkPasswordDialog.h"

using namespace sarnov;

namespace {

TEST(PasswordDialog, CaptionsLimitsAndTabOrder) {
  TVrkPasswordDialog d("/data/shop.vrk", kLoginAll, "k", "u", "p");
  EXPECT_EQ(d.windowTitle(), "Database Login - shop.vrk");
  EXPECT_EQ(d.lblMasterKey->text(), "Database Password:");
  EXPECT_EQ(d.lblUsername->text(), "User name:");
  EXPECT_EQ(d.lblPassword->text(), "User Password:");
  EXPECT_EQ(d.OKButton->text(), "&OK");
  EXPECT_TRUE(d.OKButton->isDefault());
  EXPECT_EQ(d.CancelButton->text(), "Cancel");
  EXPECT_EQ(d.ebMasterKey->maxLength(), 56);
  EXPECT_EQ(d.ebUsername->maxLength(), 40);
  EXPECT_EQ(d.ebPassword->maxLength(), 40);
  EXPECT_EQ(d.ebMasterKey->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d.ebUsername->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(d.ebPassword->echoMode(), QLineEdit::Password);
  QWidget* order[] = {d.OKButton, d.CancelButton, d.ebMasterKey, d.ebUsername, d.ebPassword};
  for (size_t i = 0; i + 1 < std::size(order); ++i) EXPECT_EQ(order[i]->nextInFocusChain(), order[i + 1]) << i;
}

TEST(PasswordDialog, EditsByMode) {
  struct Case {
    int mode;
    bool key, user;
    const char* focus;
  } cases[] = {{kLoginKeyOnly, true, false, "ebMasterKey"},
               {kLoginUserPassword, false, true, "ebPassword"},
               {kLoginAll, true, true, "ebMasterKey"}};
  for (const auto& c : cases) {
    TVrkPasswordDialog d("x.vrk", c.mode, "", "", "");
    EXPECT_EQ(d.ebMasterKey->isEnabled(), c.key) << c.mode;
    EXPECT_EQ(d.ebUsername->isEnabled(), c.user) << c.mode;
    EXPECT_EQ(d.ebPassword->isEnabled(), c.user) << c.mode;
    EXPECT_EQ(d.focusProxy()->objectName(), c.focus) << c.mode;
  }
}

// Clicks a button of the dialog once it is shown, after typing into its edits.
void AnswerNextDialog(bool Ok) {
  QTimer::singleShot(0, [Ok] {
    auto* d = qobject_cast<TVrkPasswordDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->ebMasterKey->setText("new-key");
    d->ebUsername->setText("vera");
    d->ebPassword->setText("pw");
    (Ok ? d->OKButton : d->CancelButton)->click();
  });
}

TEST(PasswordDialog, OkGivesBackTextsCancelKeepsThem) {
  std::string key = "old-key", user = "old-user", pw = "old-pw";
  AnswerNextDialog(false);
  EXPECT_FALSE(ShowLoginDialog("x.vrk", kLoginAll, key, user, pw));
  EXPECT_EQ(key, "old-key");
  EXPECT_EQ(user, "old-user");
  EXPECT_EQ(pw, "old-pw");
  AnswerNextDialog(true);
  EXPECT_TRUE(ShowLoginDialog("x.vrk", kLoginAll, key, user, pw));
  EXPECT_EQ(key, "new-key");
  EXPECT_EQ(user, "vera");
  EXPECT_EQ(pw, "pw");
}

}  // namespace
