#pragma once
// The station's clock and its blocking wait. The running program uses the real ones; tests hand a
// scripted clock to the station's context so that nothing sleeps.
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

// The real clock (it holds no state).
inline Clock& RealClock()
{
    static Clock real;
    return real;
}

}  // namespace halvrest
