// The default error handler: a guard at the edge of every slot shows an exception's text
// through Prompts, so no exception crosses the event loop; TApplication::notify catches
// what a slot missed as a last resort.
#pragma once

#include <exception>
#include <functional>
#include <utility>

#include <QApplication>
#include <QPointer>
#include <QString>

#include "platform/ui/Prompts.h"

namespace plat::ui {

// The text an exception shows: what() read as UTF-8, a fixed text for anything that is not
// a std::exception. An abort (plat::data::EAbort) is silent: empty text.
QString ExceptionText(std::exception_ptr E);

// Shows E through P (nothing for a silent abort). Never throws.
void ShowException(Prompts& P, std::exception_ptr E, QWidget* Parent = nullptr) noexcept;

// Runs Action; an exception is shown through P. True when Action ran to its end.
bool Guard(Prompts& P, QWidget* Parent, const std::function<void()>& Action) noexcept;

// A slot that runs F under Guard: connect(button, &QPushButton::clicked, this,
// Guarded(prompts, this, [this] { ... })). Arguments of the signal are passed on.
template <class F>
auto Guarded(Prompts& P, QWidget* Parent, F Fn) {
  return [&P, owner = QPointer<QWidget>(Parent), Fn = std::move(Fn)](auto&&... Args) {
    Guard(P, owner.data(), [&] { Fn(std::forward<decltype(Args)>(Args)...); });
  };
}

// Delivers one event the way notify does at last resort: Dispatch's exception is shown
// through P later (queued, never inside a paint), and the event counts as not handled.
bool GuardedDispatch(Prompts& P, const std::function<bool()>& Dispatch) noexcept;

// The application object: notify guards every event through GuardedDispatch. Prompts are
// QtPrompts unless SetPrompts names others (which must outlive their use).
class TApplication : public QApplication {
public:
  TApplication(int& Argc, char** Argv);
  Prompts& AppPrompts() { return *prompts_; }
  void SetPrompts(Prompts* Value) { prompts_ = Value ? Value : &own_; }
  bool notify(QObject* Receiver, QEvent* Event) override;

private:
  QtPrompts own_;
  Prompts* prompts_ = &own_;
};

}  // namespace plat::ui
