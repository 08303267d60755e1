#include "ThreadStores.h"

#include <QtDebug>

#include <atomic>

namespace {

struct ThreadStore
{
    quint64 generation = 0;
    std::unique_ptr<Store> store;
};

// Destroyed when its thread ends, which closes its connection there.
thread_local ThreadStore threadStore;

std::atomic<quint64> generations{0};

} // namespace

bool ThreadStores::open(const Store::Config &config, QString *error)
{
    cfg = config;
    generation = ++generations;
    homeThread = QThread::currentThread();
    home = std::make_unique<Store>(config);
    return home->open(error);
}

Store &ThreadStores::current()
{
    if (QThread::currentThread() == homeThread)
        return *home;
    if (!threadStore.store || threadStore.generation != generation) {
        threadStore.store = std::make_unique<Store>(cfg);
        threadStore.generation = generation;
        QString why;
        // A store that did not open answers every call with Failed (500).
        if (!threadStore.store->open(&why, false))
            qWarning().noquote() << "store: a request thread could not open the database:" << why;
    }
    return *threadStore.store;
}
