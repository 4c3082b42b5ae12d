#pragma once
// Starts and stops the server's service away from the tray's loop: the
// service manager may take seconds (systemctl waits for the unit, the
// service table for the program to end), and the menu, the panel and the
// quit request must not wait that long. Commands run one after another, in
// the order given, on one thread; their results are not looked at (the
// status checker shows what became of them).
//
// finish() (and the destructor) runs what is still queued and ends the
// thread. post() may be called from any thread.
#include <deque>
#include <mutex>

#include "runtime/thread.h"
#include "runtime/timedsem.h"

class service_commands : public pt::thread {
public:
    enum command : int { start_service, stop_service };

    service_commands();
    ~service_commands() override;

    void post(command c);
    void finish();

protected:
    void execute() override;

private:
    void run_queued();

    std::mutex lock_;
    std::deque<command> queue_;
    pt::timedsem wake_;
};
