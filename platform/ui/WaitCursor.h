// The hourglass for the length of a scope: sets the wait cursor and restores the previous
// one when the scope ends, also by an exception.
#pragma once

#include <QApplication>
#include <QCursor>

namespace plat::ui {

class TWaitCursor {
public:
  TWaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~TWaitCursor() { Restore(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
  // Restores the cursor before the scope ends (once).
  void Restore() {
    if (active_) QApplication::restoreOverrideCursor();
    active_ = false;
  }

private:
  bool active_ = true;
};

}  // namespace plat::ui
