#include "platform/ui/ErrorGuard.h"

#include <cstdio>
#include <memory>

#include <QTimer>

#include "platform/data/DataSetTypes.h"
#include "platform/ui/UiTexts.h"

namespace plat::ui {

QString ExceptionText(std::exception_ptr E) {
  if (!E) return {};
  try {
    std::rethrow_exception(E);
  } catch (const plat::data::EAbort&) {
    return {};
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QString(texts::SUnknownError) : text;
  } catch (...) {
    return QString(texts::SUnknownError);
  }
}

void ShowException(Prompts& P, std::exception_ptr E, QWidget* Parent) noexcept {
  try {
    const QString text = ExceptionText(E);
    if (!text.isEmpty()) P.Error(text, Parent);
  } catch (...) {
    // The error box itself failed (out of memory): nothing is left to show it with.
    std::fputs("error while showing an error\n", stderr);
  }
}

bool Guard(Prompts& P, QWidget* Parent, const std::function<void()>& Action) noexcept {
  try {
    Action();
    return true;
  } catch (...) {
    ShowException(P, std::current_exception(), Parent);
    return false;
  }
}

bool GuardedDispatch(Prompts& P, const std::function<bool()>& Dispatch) noexcept {
  try {
    return Dispatch();
  } catch (...) {
    try {
      const QString text = ExceptionText(std::current_exception());
      if (!text.isEmpty()) {
        Prompts* prompts = &P;
        QTimer::singleShot(0, qApp, [prompts, text] {
          try {
            prompts->Error(text);
          } catch (...) {
            std::fputs("error while showing an error\n", stderr);
          }
        });
      }
    } catch (...) {
      std::fputs("error while showing an error\n", stderr);
    }
    return false;
  }
}

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  return GuardedDispatch(*prompts_, [&] { return QApplication::notify(Receiver, Event); });
}

}  // namespace plat::ui
