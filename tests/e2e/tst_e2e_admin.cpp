// End to end: the administration page's controller against a running tarvo-devservice, as
// its administrator. Changes the site title and sees it in the mine view's site information
// after a restart of the client state; creates a user and signs in as it, titles it, resets
// its password, deletes it; clears the task records; and is refused as a plain user.
#include "coro_test.h"
#include "devservice_harness.h"
#include "memory_secret_store.h"

#include "account/mine_controller.h"
#include "admin/admin_panel_controller.h"
#include "common/errors.h"
#include "net/api_service.h"
#include "state/app_state.h"
#include "state/notices.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarvotest;
using namespace Qt::StringLiterals;

namespace {

QStringList names(const AdminPanelController &page)
{
    QStringList out;
    for (const User &user : page.users()->users())
        out << user.username;
    return out;
}

std::optional<User> userNamed(const AdminPanelController &page, const QString &name)
{
    for (const User &user : page.users()->users()) {
        if (user.username == name)
            return user;
    }
    return std::nullopt;
}

} // namespace

class E2eAdminTest : public QObject {
    Q_OBJECT

    DevService m_service;
    QTemporaryDir m_dir;
    std::shared_ptr<MemorySecretStore::Shared> m_secrets = std::make_shared<MemorySecretStore::Shared>();

    // A client as it starts: fresh service client and state on the same stores, the session
    // restored from the secret store and the site configuration fetched, like start-up does.
    struct Client {
        std::unique_ptr<ApiService> api;
        std::unique_ptr<AppState> state;
    };
    Client startClient()
    {
        Client client;
        client.api = ApiService::createForTesting(m_service.baseUrl().toString());
        client.state = AppState::createForTesting(
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(u"prefs.ini"_s)),
            std::make_unique<MemorySecretStore>(m_secrets), client.api.get());
        runSync(client.state->init());
        client.state->setSiteConfig(runSync(client.api->fetchSiteConfig()));
        return client;
    }

    // Runs `command` and waits for the reload it starts to end.
    template<typename Command>
    static bool commandThenReload(AdminPanelController &page, Command command)
    {
        QSignalSpy loading(&page, &AdminPanelController::loadingChanged);
        command();
        return QTest::qWaitFor([&] { return loading.count() >= 2 && !page.loading(); }, 15000);
    }

    static bool loaded(AdminPanelController &page)
    {
        page.load();
        return QTest::qWaitFor([&] { return !page.loading(); }, 15000) && !page.hasError();
    }

private slots:
    void initTestCase() { QVERIFY2(startWithAdmin(m_service), qPrintable(m_service.output())); }

    void cleanupTestCase() { m_service.stop(); }

    void administration()
    {
        QSignalSpy notices(&Notices::shared(), &Notices::requested);
        const auto lastNotice = [&] {
            return notices.isEmpty() ? QString() : notices.last().at(0).toString();
        };

        // Sign in as the administrator and keep the session, as the login page does.
        Client admin = startClient();
        const LoginResponse login = runSync(admin.api->login(u"admin"_s, kAdminPassword));
        QVERIFY(login.user && login.user->isAdmin);
        admin.state->setUser(login.user);
        runSync(admin.state->persistSession());
        QVERIFY(MineController(*admin.state).showAdminButton());

        AdminPanelController page(*admin.api);
        QVERIFY(loaded(page));
        QVERIFY(names(page).contains(u"admin"_s));
        QVERIFY(page.info() && page.info()->users);

        // Site title: saved, reloaded, and shown by a client started afresh.
        page.setInputs(u"  端到端书站 "_s, page.siteOwnerInput(), page.siteNoticeInput(),
                       page.siteVersionInput(), page.maxQueueLenInput(), page.downloadTtlHoursInput());
        QVERIFY(commandThenReload(page, [&] { page.saveSettings(); }));
        QCOMPARE(lastNotice(), u"设置已保存"_s);
        QCOMPARE(page.siteTitleInput(), u"端到端书站"_s);

        Client restarted = startClient();
        QCOMPARE(restarted.state->user()->username, u"admin"_s);
        MineController mine(*restarted.state);
        // The service's texts are isolated inside the client's lines.
        QVERIFY(mine.siteInfoText().startsWith(u"\u2068端到端书站\u2069"_s));
        QVERIFY(MineController::siteInfoLines(*restarted.state->siteConfig())
                    .contains(u"名称：\u2068端到端书站\u2069"_s));
        QVERIFY(mine.showAdminButton());

        // A new user, who can sign in and is refused the administration page.
        page.setNewUser(u" e2e_member "_s, u"member pw 1"_s);
        QVERIFY(commandThenReload(page, [&] { page.createUser(); }));
        QCOMPARE(lastNotice(), u"已创建用户 \u2068e2e_member\u2069"_s);
        QVERIFY(names(page).contains(u"e2e_member"_s));
        QCOMPARE(page.newUsernameInput(), QString());

        auto memberApi = ApiService::createForTesting(m_service.baseUrl().toString());
        const LoginResponse member = runSync(memberApi->login(u"e2e_member"_s, u"member pw 1"_s));
        QVERIFY(member.user);
        QVERIFY(!member.user->isAdmin);
        {
            AdminPanelController refused(*memberApi);
            refused.load();
            QTRY_VERIFY_WITH_TIMEOUT(!refused.loading(), 15000);
            QVERIFY(refused.hasError());
            QVERIFY(!refused.error().isEmpty());
        }

        // The same name again: the service refuses, the page says so and keeps the form.
        page.setNewUser(u"e2e_member"_s, u"member pw 1"_s);
        page.createUser();
        QTRY_VERIFY(lastNotice().startsWith(u"创建失败: "_s));
        QCOMPARE(page.newUsernameInput(), u"e2e_member"_s);

        // Title, then password.
        QVERIFY(commandThenReload(page, [&] { page.submitTitle(u"e2e_member"_s, u" 书友 "_s); }));
        QCOMPARE(userNamed(page, u"e2e_member"_s)->titleText(), u"书友"_s);

        const qsizetype before = notices.size();
        page.submitPassword(u"e2e_member"_s, u"member pw 2"_s);
        QTRY_VERIFY(notices.size() > before);
        QCOMPARE(lastNotice(), u"密码已重置"_s);
        auto again = ApiService::createForTesting(m_service.baseUrl().toString());
        QVERIFY(runSync(again->login(u"e2e_member"_s, u"member pw 2"_s)).user);
        try {
            runSync(again->login(u"e2e_member"_s, u"member pw 1"_s));
            QFAIL("the old password still signs in");
        } catch (const ApiException &) {
        }

        // Delete: gone from the list, and can no longer sign in.
        QVERIFY(commandThenReload(page, [&] { page.confirmDelete(u"e2e_member"_s); }));
        QVERIFY(!names(page).contains(u"e2e_member"_s));
        try {
            runSync(again->login(u"e2e_member"_s, u"member pw 2"_s));
            QFAIL("a deleted user signs in");
        } catch (const ApiException &) {
        }

        // The signed-in administrator cannot delete itself: a failure notice, no reload.
        page.confirmDelete(u"admin"_s);
        QTRY_VERIFY(lastNotice().startsWith(u"删除失败: "_s));
        QVERIFY(names(page).contains(u"admin"_s));

        // Clearing the records empties the statistics.
        const SubmitResponse submitted = runSync(admin.api->submitTask(kBookSnow, u"txt"_s));
        Q_UNUSED(submitted);
        QVERIFY(loaded(page));
        QVERIFY(page.info()->tasks.value_or(0) >= 1);
        QVERIFY(commandThenReload(page, [&] { page.confirmClear(); }));
        QCOMPARE(page.info()->tasks, 0);
    }
};

QTEST_GUILESS_MAIN(E2eAdminTest)
#include "tst_e2e_admin.moc"
