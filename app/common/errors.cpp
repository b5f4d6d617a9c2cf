/*
 * Turns a caught failure into display text; the exception_ptr overload rethrows it so the
 * reference overload can choose.
 */
#include "common/errors.h"

TarvoError::TarvoError(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

QString errorText(const std::exception &e)
{
    if (auto *t = dynamic_cast<const TarvoError *>(&e))
        return t->text();
    return QString::fromUtf8(e.what());
}

QString errorText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorText(ex);
    } catch (...) {
        // A thrown value not derived from std::exception gets this fixed text.
        return QStringLiteral("未知错误");
    }
}
