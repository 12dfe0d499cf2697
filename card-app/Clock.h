#pragma once
// The station's clock and its blocking wait. The running program uses the real ones; tests put a
// scripted clock in place so that nothing sleeps.
#include <QDateTime>
#include <QThread>

namespace halvrest {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime Now() const { return QDateTime::currentDateTime(); }
    // Blocks the calling thread; the window is not serviced meanwhile.
    virtual void Wait(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }
};

namespace detail {
inline Clock*& ClockSlot()
{
    static Clock* current = nullptr;
    return current;
}
}  // namespace detail

inline Clock& CurrentClock()
{
    static Clock real;
    Clock* c = detail::ClockSlot();
    return c ? *c : real;
}

// nullptr puts the real clock back.
inline void SetClock(Clock* clock) { detail::ClockSlot() = clock; }

}  // namespace halvrest
