#pragma once

#include "common/errors.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

// Numbers the requests of one kind that a screen starts, so that only the newest one's answer
// is used (a search typed after another, a chapter opened after another).
class RequestGeneration {
public:
    // One started request (or one request of several steps); the default one is never stale.
    class Ticket {
    public:
        Ticket() = default;
        bool isCurrent() const { return !m_kind || m_kind->m_current == m_generation; }

    private:
        friend class RequestGeneration;
        Ticket(const RequestGeneration *kind, quint64 generation) : m_kind(kind), m_generation(generation) {}
        const RequestGeneration *m_kind = nullptr;
        quint64 m_generation = 0;
    };

    // Starts a request of this kind: every earlier one becomes stale.
    Ticket start() { return Ticket(this, ++m_current); }
    // Every request under way becomes stale (the page changed what it shows).
    void invalidate() { ++m_current; }

private:
    quint64 m_current = 0;
};

// What became of a request a screen ran. `dropped`: the screen is gone or a newer request of
// the same kind replaced this one; the caller then returns without touching the screen.
// Otherwise it holds the value, or the failure's text (already shown as the caller asked).
template<typename T>
struct ScreenReply {
    bool dropped = false;
    std::optional<T> value;
    QString failure;

    bool ok() const { return value.has_value(); }
    T &operator*() { return *value; }
    T *operator->() { return &*value; }
};

// What a request of type QCoro::Task<T> holds in its ScreenReply: T, or nothing for void.
template<typename T>
using ReplyValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The base of every screen's controller: the `loading` flag and the `error` text with their
// notifications, and `run`, the one way a screen awaits a request.
class ScreenController : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)

public:
    explicit ScreenController(QObject *parent = nullptr, bool loading = false);

    bool loading() const { return m_loading; }
    QString error() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    const std::optional<QString> &errorValue() const { return m_error; }

signals:
    void loadingChanged();
    void errorChanged();

protected:
    // Where a failure of `run` is shown: the screen's error banner, a bottom notice, or
    // nowhere (the caller shows it itself, from ScreenReply::failure).
    enum class Failure { InBanner, AsNotice, ToCaller };

    void setLoading(bool loading);
    void setError(std::optional<QString> error);
    // A bottom notice: prefix + the failure's text form.
    static void showNotice(const QString &text);

    // Awaits `request`. When the screen is gone by then, or `ticket` has gone stale (its kind
    // started a newer request), the answer is dropped and nothing is shown. A failure is shown
    // as `failure` says, as `prefix` followed by its text form.
    // A request that answers nothing gives a ScreenReply<std::monostate>.
    template<typename T>
    QCoro::Task<ScreenReply<ReplyValue<T>>> run(QCoro::Task<T> request, Failure failure = Failure::InBanner,
                                                QString prefix = {}, RequestGeneration::Ticket ticket = {})
    {
        ScreenReply<ReplyValue<T>> reply;
        QPointer<ScreenController> self(this);
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(request);
                reply.value.emplace();
            } else {
                reply.value = co_await std::move(request);
            }
        } catch (...) {
            reply.failure = errorText(std::current_exception());
        }
        // The ticket points into the screen: asked only while the screen exists.
        if (!self || !ticket.isCurrent()) {
            reply.dropped = true;
            reply.value.reset();
            co_return reply;
        }
        if (!reply.value)
            self->showFailure(failure, prefix + reply.failure);
        co_return reply;
    }

private:
    void showFailure(Failure failure, const QString &text);

    bool m_loading = false;
    std::optional<QString> m_error;
};
