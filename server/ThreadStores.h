#pragma once

#include "Store.h"

#include <QThread>

#include <memory>

// The stores of one service, one database connection per thread: the
// service's own on the thread that opened it (the event loop's), and one for
// each request thread, opened there on first use and closed when that thread
// ends. `stores->call()` reaches the calling thread's store.
class ThreadStores
{
public:
    bool open(const Store::Config &config, QString *error);
    bool isOpen() const { return bool(home); }

    // The store of the thread that opened them.
    Store &main() { return *home; }
    // The calling thread's store.
    Store &current();
    Store *operator->() { return &current(); }

private:
    std::unique_ptr<Store> home;
    QThread *homeThread = nullptr;
    Store::Config cfg;
    quint64 generation = 0; // tells this service's request threads from earlier ones
};
