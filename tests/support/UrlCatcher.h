#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

namespace QmTest {

// Takes the place of the desktop's browser for http and https addresses while
// it lives, and keeps what it was handed. One at a time: destroying one
// removes the handlers, whoever set them.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;

    QList<QUrl> opened;
    std::function<void()> onOpen; // runs after each address is kept

public Q_SLOTS:
    void openUrl(const QUrl &url);
};

} // namespace QmTest
