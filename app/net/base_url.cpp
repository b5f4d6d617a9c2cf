/*
 * Validates the service address and picks the built-in one or the one from the environment.
 * checkBaseUrl refuses user info, queries, fragments and addresses without a host, and accepts
 * https, or plain http only when the host is localhost or a loopback IP. resolveBaseUrl marks an
 * environment address overridden only when it is valid and differs from the checked built-in one,
 * and profileOrigin turns such a choice into its scheme and authority.
 */
#include "net/base_url.h"

#include <QHostAddress>

using namespace Qt::StringLiterals;

namespace {

BaseUrlChoice checkBaseUrl(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.userInfo().isEmpty()) // never echo a password given in the address
        return {QUrl(), u"服务地址无效：地址中不能包含用户名或密码"_s};
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return {QUrl(), u"服务地址无效：%1"_s.arg(text)};
    const QString scheme = url.scheme().toLower();
    if (scheme == "https"_L1)
        return {url, {}};
    if (scheme == "http"_L1) {
        const QString host = url.host();
        const bool loopback =
            host.compare("localhost"_L1, Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
        if (loopback)
            return {url, {}};
        return {QUrl(), u"服务地址必须使用 https（明文 http 只允许本机地址）：%1"_s.arg(text)};
    }
    return {QUrl(), u"服务地址无效：%1"_s.arg(text)};
}

} // namespace

BaseUrlChoice resolveBaseUrl(const QString &builtIn, const QString &fromEnvironment)
{
    if (fromEnvironment.trimmed().isEmpty())
        return checkBaseUrl(builtIn.trimmed());
    BaseUrlChoice choice = checkBaseUrl(fromEnvironment.trimmed());
    choice.overridden = choice.url.isValid() && choice.url != checkBaseUrl(builtIn.trimmed()).url;
    return choice;
}

QString profileOrigin(const BaseUrlChoice &choice)
{
    return choice.overridden ? choice.url.adjusted(QUrl::RemovePath).toString() : QString();
}
