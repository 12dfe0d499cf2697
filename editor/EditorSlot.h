// Guarded slots with a fixed argument list: Slot(prompts, this, fn) for a slot that takes no
// arguments of the signal, Slot<bool>(...), Slot<const QString&>(...) for those that do. An
// exception of the slot is shown through the prompts (the platform's default error handler).
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/ui/ErrorGuard.h"

namespace brenwick {

template <class... A, class F>
auto Slot(plat::ui::Prompts& P, QWidget* Owner, F Fn) {
  return [&P, owner = QPointer<QWidget>(Owner), Fn = std::move(Fn)](A... Args) {
    plat::ui::Guard(P, owner.data(), [&] { Fn(Args...); });
  };
}

}  // namespace brenwick
