// Pictures of the administration page: loading, refused (error banner), loaded (top and
// scrolled to the users), each dialog, the new-user form and a save in progress.
#include "shooter.h"

#include <QQmlProperty>

namespace {

// Chooses how adminRoute answers; shootAdminScenes sets it before a scene and puts it back to
// Normal afterwards. Slow hangs only the info request. Forbidden refuses every admin path.
// SlowSave hangs only settings requests that are not GET.
enum class Mode { Normal, Slow, Forbidden, SlowSave };
Mode mode = Mode::Normal;

// Builds five named users followed by reader1 to reader12, 17 entries in all, which matches
// "users":17 in the info reply. Every item is written with a trailing comma, and chop(1) removes
// the one after reader12 so the array stays valid JSON.
QByteArray usersJson()
{
    QByteArray items = R"({"username":"alice","is_admin":true,"high_rank":true,"title":"站长"},)"
                       R"({"username":"bob","high_rank":true},)"
                       R"({"username":"书虫小王","title":"资深书友"},)"
                       R"({"username":"carol"},)"
                       R"({"username":"dave","is_admin":true},)";
    for (int i = 1; i <= 12; ++i)
        items += "{\"username\":\"reader" + QByteArray::number(i) + "\"},";
    items.chop(1);
    return "{\"items\":[" + items + "]}";
}

} // namespace

// Returns std::nullopt outside /api/admin/ so that other routes can answer. The Forbidden check
// comes first so it overrides every admin path. The settings GET is answered before the SlowSave
// check, so only the save hangs and the page can still load. Any other admin path gets a plain ok
// reply.
std::optional<TestServer::Response> adminRoute(const TestServer::Request &request)
{
    using Response = TestServer::Response;
    const QByteArray path = request.target;
    if (!path.startsWith("/api/admin/"))
        return std::nullopt;
    if (mode == Mode::Forbidden)
        return Response::json(403, R"({"error":"需要管理员权限"})");
    if (path == "/api/admin/info") {
        if (mode == Mode::Slow)
            return Response::hung();
        return Response::json(200, R"({"queued":3,"running":2,"tasks":128,"users":17,"max_queue_len":50,
            "rate_limit_per_ip":10,"rate_limit_window_min":60,"download_ttl_hours":24,
            "tomato_addr":"内置示例书库","site_title":"Tarvo小说下载站","site_owner":"Tarvo"})");
    }
    if (path == "/api/admin/settings" && request.method == "GET")
        return Response::json(200, R"({"site_title":"Tarvo小说下载站","site_version":"2.1.0",
            "site_owner":"Tarvo","site_notice":"每日凌晨 3 点例行维护，届时暂停下载约 10 分钟。",
            "max_queue_len":50,"download_ttl_hours":24,"disabled":false,"maintenance":true,
            "rate_limit_per_ip":10,"rate_limit_window_min":60})");
    if (path == "/api/admin/settings" && mode == Mode::SlowSave)
        return Response::hung();
    if (path == "/api/admin/users")
        return Response::json(200, usersJson());
    return Response::json(200, R"({"ok":true})");
}

void shootAdminScenes(Shooter &s, const QString &theme)
{
    const auto shot = [&](const QString &name) { s.shoot(u"admin-"_s + name + u"-"_s + theme); };
    const auto cancelDialog = [&] {
        s.click(s.find(u"dialogCancel"_s));
        s.settle();
    };

    // With Slow, the info request never answers, which keeps the page in its loading state for the
    // first picture.
    mode = Mode::Slow;
    s.click(s.find(u"nav_2"_s)); // the entry sits on the Mine tab
    s.settle();
    s.click(s.find(u"adminButton"_s));
    s.settle(600);
    QQuickItem *page = s.find(u"adminPanel"_s);
    // click(nullptr) prints "missing item" and marks the run as failed, so a page that never
    // appeared is still reported.
    if (!page) {
        s.click(nullptr); // reports the missing page
        return;
    }
    shot(u"loading"_s);

    // A newer load, refused by the service: the banner with its text and the retry button.
    mode = Mode::Forbidden;
    // The load is started on the page's controller directly while Forbidden is set, which brings
    // up the error banner without leaving the page.
    QObject *controller = QQmlProperty::read(page, u"controller"_s).value<QObject *>();
    QMetaObject::invokeMethod(controller, "load");
    s.settle();
    shot(u"error"_s);

    mode = Mode::Normal;
    // The retry button is looked up inside the error banner, and mode is back to Normal, so this
    // load fills the page.
    s.click(s.find(u"retryButton"_s, s.find(u"adminError"_s, page)));
    s.settle(600);
    shot(u"top"_s);

    QQuickItem *body = s.find(u"adminBody"_s, page);
    QQuickItem *usersCard = s.find(u"usersCard"_s, page);
    // Scrolls the body so the users card starts 8 px below the top of the view.
    body->setProperty("contentY", usersCard->y() - 8);
    s.settle();
    shot(u"users"_s);

    s.click(s.find(u"titleButton"_s, s.find(u"userRow_0"_s, page)));
    s.settle();
    shot(u"title-dialog"_s);
    cancelDialog();

    s.click(s.find(u"passwordButton"_s, s.find(u"userRow_1"_s, page)));
    s.settle();
    // typeText sends key clicks to whichever item holds focus in the window, and it handles ASCII
    // only.
    typeText(page->window(), u"new-pass"_s);
    shot(u"password-dialog"_s);
    cancelDialog();

    s.click(s.find(u"deleteButton"_s, s.find(u"userRow_3"_s, page)));
    s.settle();
    shot(u"delete-dialog"_s);
    cancelDialog();

    // The end of the list: the new-user form and the clear button.
    QMetaObject::invokeMethod(body, "positionViewAtEnd");
    s.settle();
    s.type(s.find(u"newUsernameField"_s, page), u"erin"_s);
    s.type(s.find(u"newPasswordField"_s, page), u"secret"_s);
    s.settle();
    shot(u"bottom"_s);
    s.click(s.find(u"clearButton"_s, page));
    s.settle();
    shot(u"clear-dialog"_s);
    cancelDialog();

    // A save that is still running: the button reads "保存中…" and is disabled.
    mode = Mode::SlowSave;
    // SlowSave is already set, so clicking save starts a request that never returns and the button
    // stays in its saving state for the picture.
    QMetaObject::invokeMethod(body, "positionViewAtBeginning");
    s.settle();
    auto *content = body->property("contentItem").value<QQuickItem *>();
    QQuickItem *save = s.find(u"saveButton"_s, page);
    // The save button's position is mapped into content coordinates. Setting contentY to that y
    // minus 420 places the button 420 px below the top of the view.
    body->setProperty("contentY", save->mapToItem(content, QPointF(0, 0)).y() - 420);
    s.settle(100);
    s.click(s.find(u"saveButton"_s, page));
    s.settle();
    shot(u"saving"_s);
    mode = Mode::Normal;

    s.click(s.find(u"backButton"_s, page));
    s.settle(600);
}
