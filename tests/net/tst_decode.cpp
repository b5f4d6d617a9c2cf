// The common reply decoding: which failure each kind of reply gives, and that 2xx objects
// reach the record factory.

#include "net/api_service.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {
struct Probe {
    QString seen;
    static Probe fromJson(const QJsonObject &o) { return Probe{o.value("v"_L1).toString(u"<none>"_s)}; }
};

// Names the three ways decode can end: it returns a record, throws ApiException or throws
// DecodeError.
enum class Outcome { Record, Api, Decode };
} // namespace

class DecodeTest : public QObject {
    Q_OBJECT

private slots:
    void testDecode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("text"); // the record's v, or the failure's message

        // Outcomes go into an int column, so they are cast here and cast back in the checks.
        const int rec = int(Outcome::Record), api = int(Outcome::Api), dec = int(Outcome::Decode);
        QTest::newRow("200 object") << 200 << QByteArray(R"({"v":"x"})") << rec << u"x"_s;
        QTest::newRow("204 object") << 204 << QByteArray(R"({"v":"y"})") << rec << u"y"_s;
        QTest::newRow("299 object") << 299 << QByteArray("{}") << rec << u"<none>"_s;
        // Inside 2xx, an error key does not make the reply a failure; it still becomes a record.
        QTest::newRow("200 with error key is a record")
            << 200 << QByteArray(R"({"error":"e","v":"z"})") << rec << u"z"_s;
        // A 401 always gives the fixed login message, whatever the body holds, even when the body
        // is empty.
        QTest::newRow("401 with error text")
            << 401 << QByteArray(R"({"error":"会话无效"})") << api << u"未登录或登录已过期"_s;
        QTest::newRow("401 empty") << 401 << QByteArray() << api << u"未登录或登录已过期"_s;
        // An empty or non-JSON body gives the parse-failure message with the status in
        // parentheses, for success and failure codes alike.
        QTest::newRow("200 empty body") << 200 << QByteArray() << api << u"响应解析失败 (200)"_s;
        QTest::newRow("502 html") << 502 << QByteArray("<html>bad gateway</html>") << api
                                  << u"响应解析失败 (502)"_s;
        QTest::newRow("500 html") << 500 << QByteArray("<h1>oops</h1>") << api << u"响应解析失败 (500)"_s;
        QTest::newRow("truncated json") << 200 << QByteArray(R"({"v":"x")") << api << u"响应解析失败 (200)"_s;
        // Malformed UTF-8 (a bad continuation byte, an overlong form, a surrogate) counts as a
        // parse failure, not a format error.
        QTest::newRow("invalid utf8")
            << 200 << QByteArray("{\"v\":\"\xC3\x28\"}") << api << u"响应解析失败 (200)"_s;
        QTest::newRow("overlong utf8")
            << 200 << QByteArray("{\"v\":\"\xC0\xAF\"}") << api << u"响应解析失败 (200)"_s;
        QTest::newRow("utf8 surrogate")
            << 200 << QByteArray("{\"v\":\"\xED\xA0\x80\"}") << api << u"响应解析失败 (200)"_s;
        // Valid JSON that is not an object gives the format-error message instead of reaching the
        // factory.
        QTest::newRow("200 array") << 200 << QByteArray("[]") << api << u"响应格式错误"_s;
        QTest::newRow("200 text") << 200 << QByteArray(R"("hello")") << api << u"响应格式错误"_s;
        QTest::newRow("200 number") << 200 << QByteArray("42") << api << u"响应格式错误"_s;
        QTest::newRow("200 null") << 200 << QByteArray("null") << api << u"响应格式错误"_s;
        QTest::newRow("200 true") << 200 << QByteArray(" true ") << api << u"响应格式错误"_s;
        // Two scalars separated by a comma are not one JSON value, so this is a parse failure.
        QTest::newRow("two scalars are not json")
            << 200 << QByteArray("1,2") << api << u"响应解析失败 (200)"_s;
        QTest::newRow("500 array") << 500 << QByteArray("[1]") << api << u"响应格式错误"_s;
        // On a non-2xx status, the object's error string becomes the message word for word.
        QTest::newRow("500 error text")
            << 500 << QByteArray(R"({"error":"队列已满"})") << api << u"队列已满"_s;
        // An empty error string passes through as an empty message; no fallback text replaces it.
        QTest::newRow("400 empty error text") << 400 << QByteArray(R"({"error":""})") << api << QString();
        // An absent or null error falls back to the server-error message with the status.
        QTest::newRow("500 no error") << 500 << QByteArray("{}") << api << u"服务器错误 (500)"_s;
        QTest::newRow("404 null error")
            << 404 << QByteArray(R"({"error":null})") << api << u"服务器错误 (404)"_s;
        // Success is 200 through 299 only: 199 and 300 both fail even with a valid object.
        QTest::newRow("300 is not success")
            << 300 << QByteArray(R"({"v":"x"})") << api << u"服务器错误 (300)"_s;
        QTest::newRow("199 is not success")
            << 199 << QByteArray(R"({"v":"x"})") << api << u"服务器错误 (199)"_s;
        // An error value that is a number throws DecodeError, not ApiException.
        QTest::newRow("500 error number") << 500 << QByteArray(R"({"error":5})") << dec << QString();
    }

    void testDecode()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        QFETCH(QString, text);

        HttpReply reply;
        reply.status = status;
        reply.body = body;
        try {
            const Probe p = ApiService::decode(reply, &Probe::fromJson);
            QCOMPARE(outcome, int(Outcome::Record));
            QCOMPARE(p.seen, text);
        } catch (const ApiException &e) {
            QCOMPARE(outcome, int(Outcome::Api));
            QCOMPARE(e.message(), text);
            // what() carries the same text as message().
            QCOMPARE(QString::fromUtf8(e.what()), text);
        } catch (const DecodeError &e) {
            QCOMPARE(outcome, int(Outcome::Decode));
            QVERIFY(!e.text().isEmpty());
        }
    }

    // A factory's type error reaches the caller unchanged, not as an ApiException.
    void testFactoryTypeErrorPassesThrough()
    {
        HttpReply reply;
        reply.status = 200;
        reply.body = R"({"username":"a","is_admin":1})";
        // User::fromJson is expected to throw DecodeError for is_admin given as a number, and
        // decode must let it through unchanged.
        QVERIFY_THROWS_EXCEPTION(DecodeError, ApiService::decode(reply, &User::fromJson));
    }
};

QTEST_GUILESS_MAIN(DecodeTest)
#include "tst_decode.moc"
