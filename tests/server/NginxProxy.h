/*
 * Runs a throwaway nginx that balances loopback service instances. freePort picks the ports. Nginx
 * writes an nginx.conf into its own temporary folder, launches nginx against it and polls until
 * its port accepts connections. The configuration is either a minimal proxy built by start or a
 * rewritten copy of a site file made by startSite. Both start paths set listenPort before calling
 * run, because run's readiness check and baseUrl both read it. The destructor stops the process,
 * and the folder holding the configuration, pid, log and temp files goes with the object.
 */
#pragma once
// nginx in the foreground with a configuration in a temporary folder,
// balancing quillmark-server instances on loopback ports. Used by the
// scale-out test and the service benchmark.

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtDebug>

#include <unistd.h>

// The system chooses a free loopback port for the probe. The probe closes on return, so the caller
// can bind that port.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// nginx in the foreground with a configuration in a temporary folder,
// balancing the given loopback ports.
class Nginx
{
public:
    // Asks nginx to stop and waits up to ten seconds. If it is still running, it is killed and
    // waited for again, so the process is gone before its folder is removed.
    ~Nginx()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(10000))
                proc.kill();
            proc.waitForFinished(10000);
        }
    }

    // Runs the repository's site file (deploy/nginx-quillmark.conf) on a
    // loopback port without TLS: the port-80 redirect, the certificate lines
    // and the HSTS header go; the upstream servers become the given ports;
    // every location, limit and time-out stays as written.
    bool startSite(const QString &siteFile, const QList<quint16> &upstreams)
    {
        QFile in(siteFile);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        QString site = QString::fromUtf8(in.readAll());
        listenPort = freePort();
        // Drops a server block that answers with a 301 redirect. The pattern allows no braces
        // inside the block, so it only matches a block without nested locations.
        site.remove(QRegularExpression(QStringLiteral("server\\s*\\{[^{}]*return 301[^{}]*\\}")));
        QString servers;
        for (quint16 p : upstreams)
            servers += QStringLiteral("    server 127.0.0.1:%1 max_fails=1 fail_timeout=30s;\n").arg(p);
        // Keeps the upstream header and the whitespace before keepalive, and swaps the lines
        // between them for the given servers. The lazy match stops at the first keepalive.
        site.replace(QRegularExpression(QStringLiteral("(upstream quillmark \\{)[^{}]*?(\\s*keepalive)")),
                     QStringLiteral("\\1\n") + servers + QStringLiteral("\\2"));
        QStringList kept;
        // Drops TLS directives, the IPv6 listen and the HSTS header line by line. The 443 listen
        // becomes a plain listen on the chosen loopback port.
        for (const QString &line : site.split(QLatin1Char('\n'))) {
            const QString t = line.trimmed();
            if (t.startsWith(QLatin1String("ssl_")) || t.startsWith(QLatin1String("listen [::]"))
                || t.startsWith(QLatin1String("add_header Strict-Transport-Security")))
                continue;
            if (t.startsWith(QLatin1String("listen 443")))
                kept.append(QStringLiteral("    listen 127.0.0.1:%1;").arg(listenPort));
            else
                kept.append(line);
        }
        const QString d = dir.path();
        QFile siteOut(d + QStringLiteral("/site.conf"));
        if (!siteOut.open(QIODevice::WriteOnly))
            return false;
        siteOut.write(kept.join(QLatin1Char('\n')).toUtf8());
        siteOut.close();
        // The site file is included by its absolute path inside the http block of the main
        // configuration.
        return run(mainConf(QStringLiteral("  include %1/site.conf;\n").arg(d)));
    }

    bool start(const QList<quint16> &upstreams)
    {
        listenPort = freePort();
        QString servers;
        for (quint16 p : upstreams)
            servers += QStringLiteral("    server 127.0.0.1:%1 max_fails=1 fail_timeout=30s;\n").arg(p);
        // With max_fails=1 and "proxy_next_upstream error timeout", a request moves on to another
        // instance when one fails, and the failed instance is set aside for 30 s. HTTP/1.1 with an
        // empty Connection header lets the keepalive pool reuse upstream connections.
        return run(mainConf(QStringLiteral(
            "  client_max_body_size 20m;\n"
            "  upstream quillmark {\n%1    keepalive 32;\n  }\n"
            "  server {\n    listen 127.0.0.1:%2;\n"
            "    location / {\n      proxy_pass http://quillmark;\n      proxy_http_version 1.1;\n"
            "      proxy_set_header Connection \"\";\n      proxy_set_header Host $host;\n"
            "      proxy_set_header X-Real-IP $remote_addr;\n"
            "      proxy_next_upstream error timeout;\n      proxy_connect_timeout 5s;\n    }\n  }\n")
                                .arg(servers)
                                .arg(listenPort)));
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(listenPort); }

private:
    // The main configuration around the given lines of the http block.
    QString mainConf(const QString &http) const
    {
        const QString d = dir.path();
        // The "user root" line is added only when running as root. Every %2 becomes the folder, so
        // the pid, error log and all temp paths stay inside it.
        return QStringLiteral("%1"
                              "daemon off;\nworker_processes 1;\npid %2/nginx.pid;\nerror_log %2/error.log;\n"
                              "events { worker_connections 512; }\n"
                              "http {\n  access_log off;\n"
                              "  client_body_temp_path %2/body; proxy_temp_path %2/proxy; fastcgi_temp_path %2/fcgi;\n"
                              "  uwsgi_temp_path %2/uwsgi; scgi_temp_path %2/scgi;\n")
                   .arg(geteuid() == 0 ? QStringLiteral("user root;\n") : QString(), d)
            + http + QStringLiteral("}\n");
    }

    bool run(const QString &conf)
    {
        const QString d = dir.path();
        QFile f(d + QStringLiteral("/nginx.conf"));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(conf.toUtf8());
        f.close();
        proc.setProcessChannelMode(QProcess::MergedChannels);
        // -p makes the folder nginx's prefix. Merged channels let the warning below show
        // everything nginx printed.
        proc.start(QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")}),
                   {QStringLiteral("-p"), d, QStringLiteral("-c"), f.fileName()});
        if (!proc.waitForStarted(10000))
            return false;
        // Ready once it accepts connections.
        for (int i = 0; i < 200; ++i) {
            // Each of up to 200 rounds tries to connect for 100 ms and then waits up to 100 ms for
            // output, about 40 s in all. The loop stops early once nginx has exited, as it does on
            // a configuration error.
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, listenPort);
            if (s.waitForConnected(100))
                return true;
            if (proc.state() == QProcess::NotRunning)
                break;
            proc.waitForReadyRead(100);
        }
        qWarning() << "nginx did not start:" << proc.readAll();
        return false;
    }

    // Holds nginx.conf, site.conf, the pid, the error log and the temp folders. It is removed with
    // the object.
    QTemporaryDir dir;
    QProcess proc;
    // Stays 0 until start or startSite picks a port.
    quint16 listenPort = 0;
};


// Searches only /usr/sbin and /usr/bin, not PATH, the same way run does. Returns an empty string
// when nginx is not there.
inline QString nginxBinary()
{
    return QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}
