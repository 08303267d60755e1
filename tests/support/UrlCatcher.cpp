/*
 * Makes itself the desktop's http and https handler while it lives, keeping every address it is
 * handed, then running onOpen.
 */
#include "UrlCatcher.h"

#include <QDesktopServices>

namespace QmTest {

UrlCatcher::UrlCatcher()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

UrlCatcher::~UrlCatcher()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void UrlCatcher::openUrl(const QUrl &url)
{
    opened << url;
    if (onOpen)
        onOpen();
}

} // namespace QmTest
