// The task-list reader against the general path (ApiService::decode with
// TaskListResponse::fromJson), which defines the outcome: for every reply both give the same
// records or the same failure, the reader on its own never accepts bytes the general path
// refuses, and it settles ordinary replies itself instead of handing them on.

#include "api_service.h"
#include "task_list_decoder.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// JSON with ' written for " so that the tables stay readable.
QByteArray j(const char *text)
{
    // Every apostrophe becomes a double quote, including escaped ones: \' in a table turns into
    // \", an escaped quote inside a JSON string.
    QByteArray bytes(text);
    bytes.replace('\'', '"');
    return bytes;
}

// Only the status and body are set. The other fields keep their defaults.
HttpReply replyOf(int status, const QByteArray &body)
{
    HttpReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// Every field, exactly: strings unit by unit (so lone surrogates, NULs and byte order marks
// show), null strings told from empty ones, absent told from every value.
QString show(const QString &s)
{
    QString out = s.isNull() ? u"(null)\""_s : u"\""_s;
    for (const QChar c : s) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'\\')
            out += c;
        else
            out += u"\\u"_s + QString::number(c.unicode(), 16).rightJustified(4, u'0');
    }
    return out + u'"';
}
QString show(qint64 n) { return QString::number(n); }
QString show(bool b) { return b ? u"true"_s : u"false"_s; }
// The status is shown by its number, so any two different enumerators print differently.
QString show(TaskStatus s) { return u"status"_s + QString::number(int(s)); }
// Declared before the optional overload so that show(*v) for an optional TaskProgress already sees
// it.
QString show(const TaskProgress &p);
template<typename T>
QString show(const std::optional<T> &v)
{
    // An empty optional prints "-", which differs from both "(null)" strings and empty strings.
    return v ? show(*v) : u"-"_s;
}
QString show(const TaskProgress &p)
{
    return u"{total "_s + show(p.chapterTotal) + u" saved "_s + show(p.savedChapters) + u" phase "_s
           + show(p.phase) + u'}';
}
QString show(const DownloadTask &t)
{
    // Every field in one fixed order, so two records compare as a single string and a mismatch
    // shows the differing field in place.
    return u"id "_s + show(t.id) + u" title "_s + show(t.title) + u" author "_s + show(t.author)
           + u" format "_s + show(t.format) + u" state "_s + show(t.state) + u" progress "_s
           + show(t.progress) + u" position "_s + show(t.position) + u" url "_s + show(t.downloadUrl)
           + u" error "_s + show(t.error) + u" user "_s + show(t.username) + u" expired "_s
           + show(t.expired);
}
QString show(const TaskListResponse &r)
{
    QString out = u"running "_s + show(r.running) + u" queued "_s + show(r.queued);
    // An absent list prints "items -", unlike an empty one, which prints "items 0".
    if (!r.items)
        return out + u" items -"_s;
    out += u" items "_s + QString::number(r.items->size());
    for (const DownloadTask &t : *r.items)
        out += u"\n  "_s + show(t);
    return out;
}

// What a decoding gave: the records, or the failure's kind and text.
QString outcome(const std::function<TaskListResponse()> &decode)
{
    // Turns every result into comparable text. ApiException and DecodeError are told apart by
    // prefix, and each carries its message.
    try {
        return u"records "_s + show(decode());
    } catch (const ApiException &e) {
        return u"ApiException "_s + e.message();
    } catch (const DecodeError &e) {
        return u"DecodeError "_s + e.text();
    }
}

QString viaDocument(const HttpReply &reply)
{
    // The general path: ApiService::decode with TaskListResponse::fromJson. Its outcome is the
    // reference for every comparison.
    return outcome([&] { return ApiService::decode(reply, &TaskListResponse::fromJson); });
}

// Decodes `reply` both ways and compares; `settled` tells whether the reader alone took the
// body. On a mismatch the test fails (check QTest::currentTestFailed()).
void compareWays(const HttpReply &reply, bool *settled = nullptr)
{
    const QString expected = viaDocument(reply);
    // decodeTaskList must give exactly the general path's outcome, records or failure kind and
    // text.
    QCOMPARE(outcome([&] { return decodeTaskList(reply); }), expected);

    // The reader by itself, whatever the status: a value must be what the general path reads
    // from the same bytes as a success.
    const std::optional<TaskListResponse> read = readTaskList(reply.body);
    if (settled)
        *settled = read.has_value();
    if (read)
        QCOMPARE(u"records "_s + show(*read), viaDocument(replyOf(200, reply.body)));
}

QString printable(const QByteArray &bytes)
{
    // Bytes outside 0x20–0x7E print as <hex>, so a failing body shows its exact bytes in the
    // warning.
    QString out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F)
            out += QLatin1Char(c);
        else
            out += u"<"_s + QString::number(b, 16) + u'>';
    }
    return out;
}

// Each replaced byte below makes a kind of fault: structure, strings, numbers, literals,
// white space inside and outside JSON's four, and bytes that are not UTF-8.
const QByteArray ReplacementBytes = QByteArray("\"\\{}[],: 0-.exnt/u\t\f", 20) + QByteArray("\x00\x80\xFF\xC3\xEF", 5);

// Objects nested `depth` deep, the innermost empty.
QByteArray nestedObjects(int depth)
{
    // Depth 3 runs the loop twice, giving {"a":{"a":, then {}, then }}: {"a":{"a":{}}}.
    QByteArray body;
    for (int i = 1; i < depth; ++i)
        body += "{\"a\":";
    body += "{}";
    body += QByteArray(depth - 1, '}');
    return body;
}

// A small reply with something of each kind: escapes, unicode, nested unknown values,
// progress, nulls, numbers of each sort the reader reads itself.
QByteArray richDocument()
{
    // Top-level keys come out of order, with queued after items. The second task's progress is a
    // string, and readsTheRecords expects that to give no progress at all. created_at and eta are
    // fields that are read but dropped.
    return j("{'running':1,'items':[{'id':12,'book_id':'7001','title':'\xE7\xBA\xA2 \\'\xE4\xB8\x8A\\'\\n',"
             "'author':'\\u66f9\\u96ea','format':'epub','state':'running',"
             "'progress':{'phase':'\xE4\xB8\x8B\xE8\xBD\xBD','saved_chapters':3,'chapter_total':120,'eta':null},"
             "'position':null,'created_at':1765432100.25,'extra':[true,false,{'k':-1.5e-3}],"
             "'username':'u\\ud83d\\ude00','expired':false},"
             " {'id':-7,'state':'done','download_url':'\\/api\\/d\\/7','error':'','expired':true,'progress':'none'}],"
             "'queued':0}");
}

// Random task lists around the keys the records know. A clean document holds only what the
// reader must settle itself; otherwise any value may turn up anywhere, of any type, with
// duplicate keys and every kind of number and string the general path accepts.
class DocumentGenerator {
public:
    // A fixed seed gives the same document sequence on every run, so a failure reproduces.
    explicit DocumentGenerator(quint32 seed) : m_random(seed) {}

    // `clean` sets m_clean for this document, which decides whether the helpers may produce
    // unusual values, stray types and duplicate keys.
    QByteArray document(bool clean)
    {
        m_clean = clean;
        QList<QByteArray> members;
        // Between 0 and 4 tasks, both ends included.
        const int tasks = pick(0, 4);
        QByteArray items = "[";
        for (int i = 0; i < tasks; ++i)
            items += (i ? "," : "") + space() + task() + space();
        items += ']';
        // items is always present and is null 5% of the time. running and queued each appear 70%
        // of the time, and an extra unknown member 30%.
        members += member("items", chance(5) ? QByteArray("null") : items);
        if (chance(70))
            members += member("running", keptInteger());
        if (chance(70))
            members += member("queued", keptInteger());
        if (chance(30))
            members += member(unknownKey(), anyValue(0));
        return space() + object(members) + space();
    }

private:
    QRandomGenerator m_random;
    bool m_clean = true;

    // bounded excludes its upper end, hence high + 1: pick(0, 4) yields 0 to 4.
    int pick(int low, int high) { return int(m_random.bounded(low, high + 1)); }
    // Draws 1 to 100, so chance(70) is true for 70 of the 100 outcomes.
    bool chance(int percent) { return pick(1, 100) <= percent; }
    template<typename T>
    T oneOf(const QList<T> &list) { return list.at(pick(0, int(list.size()) - 1)); }

    QByteArray space()
    {
        // The empty string appears twice, so 2 of the 7 picks add no white space.
        static const QList<QByteArray> spaces = {"", "", "", " ", "\n", "\t", "\r\n  "};
        return oneOf(spaces);
    }

    QByteArray member(const QByteArray &key, const QByteArray &value)
    {
        return '"' + key + '"' + space() + ':' + space() + value;
    }

    QByteArray object(QList<QByteArray> members)
    {
        // Shuffling varies key order, so no key is always first or last. QRandomGenerator meets
        // the generator requirements of std::shuffle.
        std::shuffle(members.begin(), members.end(), m_random);
        // Only in unclean documents, 10% of the time: an exact copy of one member goes at the end,
        // so the key repeats with the same value.
        if (!m_clean && !members.isEmpty() && chance(10))
            members += members.at(pick(0, int(members.size()) - 1)); // a duplicate key
        QByteArray out = "{";
        for (qsizetype i = 0; i < members.size(); ++i)
            out += (i ? "," : "") + space() + members.at(i) + space();
        return out + '}';
    }

    QByteArray text()
    {
        static const QList<QByteArray> settled = {
            "\"plain\"", "\"\"", "\"\xE7\xBA\xA2\xE6\xA5\xBC\xE6\xA2\xA6\"", "\"a\\\"b\\\\c\\/d\"",
            "\"\\u4e2d\\u6587\"", "\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80 \xC3\xA9\"", "\"\\b\\f\\n\\r\\t\"",
            "\"queued\"", "\"done\"", "\"canceled\"", "\"Running\"", "\"\\u0064one\"", "\"x\\u0000y\"",
            "\"\\u00e9t\\u00E9\""};
        // Accepted by the general path, with a quirk or two the reader may leave to it.
        static const QList<QByteArray> unusual = {
            "\"\xEF\xBB\xBF" "bom\"", "\"\xEF\xBB\xBF\\n\"", "\"\\uFEFFx\"", "\"\\ud800\"", "\"\\udc00\\ud800\"",
            "\"tab\tin\"", "\"\\q\"", "\"\xEF\xBB\xBF" "done\""};
        // Clean documents draw only from the settled list. Unclean ones draw from it 80% of the
        // time and from the unusual list otherwise.
        return m_clean || chance(80) ? oneOf(settled) : oneOf(unusual);
    }

    QByteArray keptInteger()
    {
        // Whole numbers, including null, that fit a 64-bit integer and that the reader must take
        // itself in a field read as an integer.
        static const QList<QByteArray> settled = {"0", "-0", "7", "-42", "123456789012345678",
                                                  "-999999999999999999", "null"};
        // Fractions, exponents, the 64-bit bounds and values past them, and doubles out of range
        // or at its limit. The reader may leave all of these to the general path.
        static const QList<QByteArray> unusual = {"12.0", "12.5", "-0.5", "1e3", "1E2", "0.1e1",
                                                  "9223372036854775807", "-9223372036854775808",
                                                  "9223372036854775808", "1e19", "-1e19", "1e400",
                                                  "4.5e-400", "1.7976931348623157e308"};
        return m_clean || chance(80) ? oneOf(settled) : oneOf(unusual);
    }

    QByteArray number()
    {
        // Values for created_at, which is dropped: even a 23-digit integer past 64 bits must be
        // settled here, since its value is never kept.
        static const QList<QByteArray> settled = {"1765432100.25", "-1.5e-7", "0.0", "3E+2",
                                                  "12345678901234567890123", "-0.0", "5"};
        static const QList<QByteArray> unusual = {"1e308", "1e309", "-2e-320", "1e-400",
                                                  "123456789012345678901234567890123456789012345678901234567890123456789"};
        return m_clean || chance(80) ? oneOf(settled) : oneOf(unusual);
    }

    QByteArray unknownKey()
    {
        // Near-misses of real keys, a non-ASCII key and the empty key, all of which must be
        // skipped as unknown.
        static const QList<QByteArray> keys = {"extra", "Id", "titles", "progress_", "\xE5\x90\x8D", "",
                                               "book", "created"};
        return oneOf(keys);
    }

    QByteArray anyValue(int depth)
    {
        // Below depth 4 the pick may reach 5 or 6 and open an array or object at depth + 1. From
        // depth 4 on only scalars are chosen. So anyValue(0) can nest at most four containers, the
        // last of them holding only scalars.
        switch (pick(0, depth > 3 ? 4 : 6)) {
        case 0: return text();
        case 1: return number();
        case 2: return oneOf(QList<QByteArray>{"true", "false"});
        case 3: return "null";
        case 4: return keptInteger();
        case 5: {
            QByteArray out = "[";
            const int n = pick(0, 3);
            for (int i = 0; i < n; ++i)
                out += (i ? "," : "") + space() + anyValue(depth + 1);
            return out + space() + ']';
        }
        default: {
            QList<QByteArray> members;
            const int n = pick(0, 3);
            for (int i = 0; i < n; ++i)
                members += member(chance(50) ? unknownKey() : QByteArray("id"), anyValue(depth + 1));
            return object(members);
        }
        }
    }

    // A value for a key of the given kind: mostly of that kind, sometimes null, and in an
    // unclean document sometimes anything at all.
    QByteArray valueOf(char kind)
    {
        // Null comes first, at 10% for every kind. Then, in unclean documents, 8% of what remains
        // is any value at all.
        if (chance(10))
            return "null";
        if (!m_clean && chance(8))
            return anyValue(1);
        switch (kind) {
        case 'i': return keptInteger();
        case 'n': return number();
        case 'b': return oneOf(QList<QByteArray>{"true", "false"});
        case 'p': return progress();
        default: return text();
        }
    }

    QByteArray progress()
    {
        // Progress is either a value of any type, 15% of the time, or an object whose three fields
        // each appear 70% of the time, plus an unknown key 20% of the time.
        if (chance(15))
            return anyValue(2); // anything but an object is no progress at all
        QList<QByteArray> members;
        if (chance(70)) members += member("chapter_total", valueOf('i'));
        if (chance(70)) members += member("saved_chapters", valueOf('i'));
        if (chance(70)) members += member("phase", valueOf('s'));
        if (chance(20)) members += member(unknownKey(), anyValue(3));
        return object(members);
    }

    QByteArray task()
    {
        static const QList<std::pair<QByteArray, char>> keys = {
            {"id", 'i'}, {"book_id", 's'}, {"title", 's'}, {"author", 's'}, {"format", 's'},
            {"state", 's'}, {"progress", 'p'}, {"position", 'i'}, {"download_url", 's'},
            {"error", 's'}, {"username", 's'}, {"expired", 'b'}, {"created_at", 'n'}};
        QList<QByteArray> members;
        // Each known task key appears 60% of the time, with a value of its kind from valueOf.
        for (const auto &[key, kind] : keys) {
            if (chance(60))
                members += member(key, valueOf(kind));
        }
        if (chance(25))
            members += member(unknownKey(), anyValue(2));
        return object(members);
    }
};

// Settles rows require readTaskList to return records. Either rows let it decline, but compareWays
// demands agreement both ways regardless.
enum Reader { Settles, Either }; // whether the reader must take the bytes itself

} // namespace

class TaskListDecoderTest : public QObject {
    Q_OBJECT

private slots:
    void agreesOnTable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("reader");

        // Status defaults to 200. The Reader is stored as an int column.
        const auto row = [](const char *name, const QByteArray &body, Reader reader, int status = 200) {
            QTest::newRow(name) << status << body << int(reader);
        };

        // Ordinary replies and their variations, which the reader settles.
        row("rich document", richDocument(), Settles);
        row("empty object", "{}", Settles);
        row("no tasks", j("{'items':[],'running':0,'queued':0}"), Settles);
        row("nulls at the top", j("{'items':null,'running':null,'queued':null}"), Settles);
        row("every task key null",
            j("{'items':[{'id':null,'book_id':null,'title':null,'author':null,'format':null,'state':null,"
              "'progress':null,'position':null,'download_url':null,'error':null,'username':null,"
              "'expired':null,'created_at':null}]}"),
            Settles);
        row("empty task and empty progress", j("{'items':[{},{'progress':{}}]}"), Settles);
        row("progress nulls", j("{'items':[{'progress':{'chapter_total':null,'saved_chapters':null,'phase':null}}]}"), Settles);
        row("white space everywhere",
            j(" \t\r\n{ 'items' :\n[ { 'id' : 1 , 'title' :\t'x' ,'progress' : { 'phase' : 'p' } } ,\r\n{ } ] ,"
              " 'running' : 2 }\n "),
            Settles);
        row("simple escapes", j("{'items':[{'title':'a\\'b\\\\c\\/d\\be\\ff\\ng\\rh\\ti'}]}"), Settles);
        row("unicode escapes", j("{'items':[{'title':'\\u0041\\u4e2D\\u00e9\\u007f'}]}"), Settles);
        row("escaped surrogate pair", j("{'items':[{'title':'\\ud83d\\ude00\\uD83D\\uDE00'}]}"), Settles);
        row("raw four-byte UTF-8", j("{'items':[{'title':'\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF'}]}"), Settles);
        row("raw and escaped mixed", j("{'items':[{'author':'\xE6\x9B\xB9\\n\xF0\x9F\x98\x80\\u00e9\xC3\xA9'}]}"), Settles);
        row("escaped NUL", j("{'items':[{'title':'a\\u0000b'}]}"), Settles);
        row("empty strings", j("{'items':[{'title':'','phase':'','error':''}]}"), Settles);
        row("states", j("{'items':[{'state':'queued'},{'state':'running'},{'state':'done'},{'state':'failed'},{'state':'canceled'}]}"), Settles);
        row("unknown states", j("{'items':[{'state':'Done'},{'state':'done '},{'state':''},{'state':'\xE5\xAE\x8C'}]}"), Settles);
        row("escaped state", j("{'items':[{'state':'\\u0064one'},{'state':'can\\u0063eled'}]}"), Settles);
        row("integers", j("{'items':[{'id':0},{'id':-0},{'id':-42,'position':999999999999999999},{'id':-999999999999999999}]}"), Settles);
        row("dropped numbers of every form",
            j("{'items':[{'created_at':1765432100.25},{'created_at':-1.5e-7},{'created_at':3E+2},{'created_at':0.0},"
              "{'created_at':12345678901234567890123}]}"),
            Settles);
        row("expired both ways", j("{'items':[{'expired':true},{'expired':false}]}"), Settles);
        row("progress that is not an object",
            j("{'items':[{'progress':5},{'progress':'x'},{'progress':[{}]},{'progress':true},{'progress':null}]}"), Settles);
        row("unknown keys with nested values",
            j("{'extra':{'a':[1,{'b':null,'c':[[],{}]}],'d':'\\u00e9'},'items':[{'id':1,'more':[true,false,null,-1e-2,'\xE5\x90\x8D'],"
              "'progress':{'eta':{'x':[1]},'phase':'p'}}],'x':-0.5}"),
            Settles);
        row("unknown keys that look like kept ones",
            j("{'items':[{'ID':'x','titles':5,'progress_':1,'id ':'x','\xE5\x90\x8D':[]}],'Items':1,'running_':'x'}"), Settles);
        row("keys in another scope are unknown", j("{'id':'x','title':5,'items':[{'running':'x','chapter_total':'y','items':3}],'phase':1}"), Settles);
        row("duplicate kept key, last wins", j("{'items':[{'id':1,'id':2,'title':'a','title':null,'state':'done','state':'queued'}],'running':1,'running':null}"), Settles);
        row("duplicate key, last null",
            j("{'items':[{'id':4,'id':null,'title':'a','title':null,'state':'done','state':null,'expired':true,'expired':null,"
              "'position':3,'position':null,'progress':{'phase':'p'},'progress':null},"
              "{'progress':{'phase':'p','phase':null,'chapter_total':1,'chapter_total':null}}],'queued':1,'queued':null}"),
            Settles);
        row("duplicate items, last wins", j("{'items':[{'id':1}],'items':[{'id':2},{'id':3}]}"), Settles);
        row("duplicate items, last null", j("{'items':[{'id':1}],'items':null}"), Settles);
        row("progress replaced by non-object", j("{'items':[{'progress':{'phase':'p'},'progress':5}]}"), Settles);
        row("progress replacing non-object", j("{'items':[{'progress':5,'progress':{'phase':'p'},'progress':{'chapter_total':3}}]}"), Settles);
        // The brackets are counted with the outer object: 255 arrays inside it make 256 levels,
        // which the reader must still take itself.
        row("nesting of 256 in an unknown value",
            "{\"x\":" + QByteArray(255, '[') + QByteArray(255, ']') + "}", Settles);

        // Accepted by the general path in ways the reader may leave to it.
        row("nesting of 257", "{\"x\":" + QByteArray(256, '[') + QByteArray(256, ']') + "}", Either);
        row("nesting of 1024 (the parser's limit)", "{\"x\":" + QByteArray(1023, '[') + QByteArray(1023, ']') + "}", Either);
        row("nesting of 1025", "{\"x\":" + QByteArray(1024, '[') + QByteArray(1024, ']') + "}", Either);
        row("nesting of objects 1025", nestedObjects(1025), Either);
        row("nesting of objects 1024", nestedObjects(1024), Either);
        row("deep inside a task", "{\"items\":[{\"x\":" + QByteArray(300, '[') + QByteArray(300, ']') + "}]}", Either);
        row("leading byte order mark", "\xEF\xBB\xBF" + j("{'items':[{'id':1}]}"), Either);
        row("byte order mark between tokens", j("{'items':\xEF\xBB\xBF[]}"), Either);
        row("byte order mark opening a text", j("{'items':[{'title':'\xEF\xBB\xBFx','author':'\xEF\xBB\xBF','format':'\xEF\xBB\xBF\xEF\xBB\xBFy'}]}"), Either);
        row("byte order mark opening an escaped text", j("{'items':[{'title':'\xEF\xBB\xBF\\n','author':'\\uFEFFx','error':'x\xEF\xBB\xBF'}]}"), Either);
        row("byte order mark opening a state", j("{'items':[{'state':'\xEF\xBB\xBF" "done'}]}"), Either);
        row("byte order mark opening a key", j("{'items':[{'\xEF\xBB\xBFid':5,'\xEF\xBB\xBFtitle':7}],'\xEF\xBB\xBFqueued':2}"), Either);
        row("escaped key", j("{'\\u0069tems':[{'\\u0069d':5,'t\\u0069tle':'x'}]}"), Either);
        row("escaped key making a duplicate", j("{'items':[{'id':1,'i\\u0064':2}]}"), Either);
        row("lone surrogates", j("{'items':[{'title':'\\ud800','author':'\\udc00x','format':'\\ude00\\ud83d'}]}"), Either);
        row("raw control characters", QByteArray("{\"items\":[{\"title\":\"a\tb\nc\x01\"}]}"), Either);
        row("raw NUL in a text", QByteArray("{\"items\":[{\"title\":\"a\0b\"}]}", 26), Either);
        row("escape JSON does not have", j("{'items':[{'title':'\\q\\a\\''}]}"), Either);
        row("fraction in a kept number", j("{'items':[{'id':12.0,'position':12.9}],'running':-12.9,'queued':-0.5}"), Either);
        row("exponent in a kept number", j("{'items':[{'id':1e3,'position':1E2}],'running':0.1e1,'queued':-2.5e+1}"), Either);
        row("largest integers", j("{'items':[{'id':9223372036854775807,'position':-9223372036854775808}]}"), Either);
        row("integer past the largest", j("{'items':[{'id':9223372036854775808}]}"), Either);
        row("integer past the smallest", j("{'items':[{'id':-9223372036854775809}]}"), Either);
        row("1e19", j("{'items':[{'id':1e19}]}"), Either);
        row("-1e19 running", j("{'running':-1e19}"), Either);
        row("-2^63 as a double", j("{'queued':-9.223372036854775808e18}"), Either);
        row("huge exponent dropped", j("{'items':[{'created_at':1e400}]}"), Either);
        row("huge exponent unknown", j("{'x':[1e309]}"), Either);
        row("tiny exponent", j("{'x':1e-400}"), Either);
        row("largest double", j("{'x':1.7976931348623157e308,'items':[{'created_at':-1e308}]}"), Either);
        row("denormal", j("{'x':4.9e-324}"), Either);
        row("long number", "{\"x\":" + QByteArray(400, '9') + "}", Either);
        row("long fraction", "{\"x\":0." + QByteArray(400, '0') + "1}", Either);
        row("number forms JSON has not", j("{'x':.5}"), Either);
        row("trailing dot", j("{'x':1.}"), Either);
        row("leading plus", j("{'x':+1}"), Either);
        row("wrong type replaced by a duplicate", j("{'items':[{'title':5,'title':'x','id':'a','id':3}],'running':true,'running':1}"), Either);
        row("items of wrong type replaced", j("{'items':5,'items':[]}"), Either);

        // Refused by the general path.
        row("empty body", QByteArray(), Either);
        row("white space only", " \n", Either);
        row("top-level array", "[]", Either);
        row("top-level array of a task list", j("[{'items':[]}]"), Either);
        row("top-level text", j("'items'"), Either);
        row("top-level number", "42", Either);
        row("top-level null", "null", Either);
        row("top-level true", " true ", Either);
        row("two objects", "{}{}", Either);
        row("trailing garbage", "{} x", Either);
        // A length of 3 keeps the trailing zero byte.
        row("trailing NUL", QByteArray("{}\0", 3), Either);
        row("trailing comma in object", j("{'items':[],}"), Either);
        row("trailing comma in task", j("{'items':[{'id':1,}]}"), Either);
        row("trailing comma in items", j("{'items':[{},]}"), Either);
        row("trailing comma in unknown", j("{'x':[1,2,]}"), Either);
        row("lone comma", j("{,}"), Either);
        row("double comma", j("{'a':1,,'b':2}"), Either);
        row("missing comma", j("{'a':1 'b':2}"), Either);
        row("missing colon", j("{'a' 1}"), Either);
        row("missing value", j("{'a':}"), Either);
        row("unquoted key", "{items:[]}", Either);
        row("single quotes", "{'items':[]}", Either);
        row("unclosed object", j("{'items':[]"), Either);
        row("unclosed items", j("{'items':[{}"), Either);
        row("unclosed text", j("{'items':[{'title':'abc}]}"), Either);
        row("closed the wrong way", j("{'items':[{}}]"), Either);
        row("mismatched in an unknown value", j("{'x':[1}}"), Either);
        row("leading zero", j("{'items':[{'id':01}]}"), Either);
        row("negative leading zero", j("{'x':-01}"), Either);
        row("minus alone", j("{'x':-}"), Either);
        row("bare exponent", j("{'x':1e}"), Either);
        row("signed bare exponent", j("{'x':1e+}"), Either);
        row("hex number", j("{'x':0x10}"), Either);
        row("two dots", j("{'x':1.2.3}"), Either);
        row("NaN", j("{'x':NaN}"), Either);
        row("Infinity", j("{'x':-Infinity}"), Either);
        row("literal cut short", j("{'items':[{'expired':tru}]}"), Either);
        row("literal run on", j("{'items':[{'expired':truex}]}"), Either);
        row("capital literal", j("{'items':null,'x':Null}"), Either);
        row("short unicode escape", j("{'items':[{'title':'\\u12'}]}"), Either);
        row("non-hex unicode escape", j("{'items':[{'title':'\\u12G4'}]}"), Either);
        row("capital U escape", j("{'items':[{'title':'\\U0041'}]}"), Either);
        row("backslash at the end", j("{'items':[{'title':'\\"), Either);
        // Only space, tab, line feed and carriage return are white space in JSON, so each of these
        // bodies must be refused.
        row("form feed as white space", "{\f}", Either);
        row("vertical tab as white space", "{\v}", Either);
        row("no-break space as white space", "{\xC2\xA0}", Either);
        row("invalid UTF-8 in a kept text", j("{'items':[{'title':'\xC3\x28'}]}"), Either);
        row("overlong UTF-8", j("{'items':[{'title':'\xC0\xAF'}]}"), Either);
        row("UTF-8 surrogate", j("{'items':[{'author':'\xED\xA0\x80'}]}"), Either);
        row("UTF-8 above U+10FFFF", j("{'items':[{'error':'\xF4\x90\x80\x80'}]}"), Either);
        row("UTF-8 cut by the quote", j("{'items':[{'title':'\xE4\xB8'}]}"), Either);
        row("lone continuation byte", j("{'x':'\x80'}"), Either);
        row("invalid UTF-8 in an unknown key", j("{'\xFF':1}"), Either);
        row("invalid UTF-8 in a dropped text", j("{'items':[{'book_id':'\xF5\x80\x80\x80'}]}"), Either);
        row("non-ASCII outside strings", "{\x80}", Either);

        // Mistyped fields: DecodeError from the general path, which the reader leaves to it.
        row("items not an array", j("{'items':{}}"), Either);
        row("items element not an object", j("{'items':[{},1]}"), Either);
        row("items element null", j("{'items':[null]}"), Either);
        row("state a number", j("{'items':[{'state':5}]}"), Either);
        row("id text", j("{'items':[{'id':'5'}]}"), Either);
        row("wrong type after a good one", j("{'items':[{'title':'x','title':5}]}"), Either);
        row("first failing key in the general path's order", j("{'items':[{'expired':1,'title':2}]}"), Either);
        row("type error and syntax error", j("{'items':[{'title':5}],}"), Either);

        // Every kept and checked key with each JSON type.
        enum Scope { Top, Task, Progress };
        static const char *scopeNames[] = {"top", "task", "progress"};
        struct Key {
            const char *name;
            Scope scope;
            char kind;         // a: array, i: kept integer, n: dropped number, s: text, b: bool, p: progress
        };
        // 19 keys in all (3 top-level, 13 task, 3 progress). Across the 9 values below this makes
        // 171 rows.
        static const Key keys[] = {
            {"items", Top, 'a'}, {"running", Top, 'i'}, {"queued", Top, 'i'},
            {"id", Task, 'i'}, {"title", Task, 's'}, {"author", Task, 's'}, {"format", Task, 's'},
            {"state", Task, 's'}, {"progress", Task, 'p'}, {"position", Task, 'i'},
            {"download_url", Task, 's'}, {"error", Task, 's'}, {"username", Task, 's'},
            {"expired", Task, 'b'}, {"book_id", Task, 's'}, {"created_at", Task, 'n'},
            {"chapter_total", Progress, 'i'}, {"saved_chapters", Progress, 'i'}, {"phase", Progress, 's'}};
        struct Value {
            const char *json;
            char kind; // s, n (whole), f (fraction), b, a, o, z (null)
        };
        static const Value values[] = {{"'x'", 's'}, {"5", 'n'}, {"1.5", 'f'}, {"true", 'b'}, {"[]", 'a'},
                                       {"[{}]", 'a'}, {"{}", 'o'}, {"{'a':1}", 'o'}, {"null", 'z'}};
        for (const Key &key : keys) {
            for (const Value &value : values) {
                // The value is converted with j, so 'x' arrives as "x".
                const QByteArray member = '"' + QByteArray(key.name) + "\":" + j(value.json);
                QByteArray body;
                // Each key goes into its own scope within a minimal valid list: a task gets id 1,
                // and a progress gets phase "p".
                if (key.scope == Top)
                    body = "{\"items\":[]," + member + '}';
                else if (key.scope == Task)
                    body = "{\"items\":[{\"id\":1," + member + "}]}";
                else
                    body = "{\"items\":[{\"progress\":{\"phase\":\"p\"," + member + "}}]}";
                const char v = value.kind;
                // Null always settles. A matching type settles too: a kept integer settles only on
                // a whole number, a dropped number on a whole number or a fraction. Progress
                // settles on every type, since a non-object simply means no progress. Every other
                // pairing may be left to the general path.
                bool settles = v == 'z';
                switch (key.kind) {
                case 'a': settles = settles || v == 'a'; break;
                case 'i': settles = settles || v == 'n'; break;
                case 'n': settles = settles || v == 'n' || v == 'f'; break;
                case 's': settles = settles || v == 's'; break;
                case 'b': settles = settles || v == 'b'; break;
                case 'p': settles = true; break;
                }
                // The row name joins key, scope and value, for example "id in task = 'x'".
                QTest::addRow("%s in %s = %s", key.name, scopeNames[key.scope], value.json)
                    << 200 << body << int(settles ? Settles : Either);
            }
        }

        // The status decides before the body does.
        const QByteArray list = j("{'items':[{'id':1}],'running':1}");
        // The body is a valid task list under every status here, so readTaskList settles it
        // anyway. Comparing against decodeTaskList checks that the status still steers the outcome
        // exactly as in the general path.
        row("204 task list", list, Settles, 204);
        row("299 task list", list, Settles, 299);
        row("401 with a task list", list, Settles, 401);
        row("401 empty", QByteArray(), Either, 401);
        row("500 with a task list", list, Settles, 500);
        row("500 with an error text", j("{'error':'\xE9\x98\x9F\xE5\x88\x97\xE5\xB7\xB2\xE6\xBB\xA1','items':[]}"), Settles, 500);
        row("404 with null error", j("{'error':null}"), Settles, 404);
        row("500 with a numeric error", j("{'error':5}"), Settles, 500);
        row("300 with a task list", list, Settles, 300);
        row("199 with a task list", list, Settles, 199);
        row("502 html", "<html>bad gateway</html>", Either, 502);
        row("200 html", "<html>ok</html>", Either, 200);
        row("204 empty", QByteArray(), Either, 204);
    }

    void agreesOnTable()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, reader);

        bool settled = false;
        compareWays(replyOf(status, body), &settled);
        // Stops after a mismatch, so the settled check does not add a second failure on top.
        if (QTest::currentTestFailed())
            return;
        if (reader == Settles)
            QVERIFY2(settled, "the reader left an ordinary reply to the general path");
    }

    // The table's records are what they should be, not only the same both ways.
    void readsTheRecords()
    {
        const std::optional<TaskListResponse> read = readTaskList(richDocument());
        QVERIFY(read);
        QCOMPARE(read->running, 1);
        QCOMPARE(read->queued, 0);
        QVERIFY(read->items);
        QCOMPARE(read->items->size(), 2);

        const DownloadTask &first = read->items->at(0);
        QCOMPARE(first.id, 12);
        // The escaped quotes from j and the \n escape arrive as a real quote and a real newline.
        QCOMPARE(first.title, u"红 \"上\"\n"_s);
        QCOMPARE(first.author, u"曹雪"_s);
        QCOMPARE(first.format, u"epub"_s);
        QCOMPARE(first.state, TaskStatus::Running);
        QVERIFY(first.progress);
        QCOMPARE(first.progress->phase, u"下载"_s);
        QCOMPARE(first.progress->savedChapters, 3);
        QCOMPARE(first.progress->chapterTotal, 120);
        // A null position reads as absent, the same as a missing key.
        QCOMPARE(first.position, std::nullopt);
        QCOMPARE(first.username, u"u\U0001F600"_s);
        QCOMPARE(first.expired, false);
        QCOMPARE(first.downloadUrl, std::nullopt);

        const DownloadTask &second = read->items->at(1);
        QCOMPARE(second.id, -7);
        QCOMPARE(second.state, TaskStatus::Done);
        // The escaped slashes (\/) decode to plain slashes.
        QCOMPARE(second.downloadUrl, u"/api/d/7"_s);
        // An empty error stays an empty string; it is not turned into "absent".
        QCOMPARE(second.error, u""_s);
        QCOMPARE(second.expired, true);
        // A progress that is a string gives no progress at all.
        QCOMPARE(second.progress, std::nullopt);
        QCOMPARE(second.title, std::nullopt);
    }

    // Every prefix of a rich reply is refused both ways, with the same failure.
    void agreesOnEveryTruncation()
    {
        const QByteArray full = richDocument();
        // Runs from the empty body up to the whole document, both ends included.
        for (qsizetype n = 0; n <= full.size(); ++n) {
            const QByteArray body = full.first(n);
            bool settled = false;
            compareWays(replyOf(200, body), &settled);
            if (QTest::currentTestFailed()) {
                qWarning().noquote() << "prefix:" << printable(body);
                return;
            }
            // Only the complete document may be taken by the reader alone. Every shorter prefix
            // must be declined.
            QCOMPARE(settled, n == full.size());
        }
    }

    // One byte of a rich reply replaced by each troublesome byte, deleted, or doubled.
    void agreesOnEveryByteChange()
    {
        const QByteArray full = richDocument();
        const auto check = [](const QByteArray &body) {
            compareWays(replyOf(200, body));
            if (QTest::currentTestFailed())
                qWarning().noquote() << "body:" << printable(body);
        };
        for (qsizetype i = 0; i < full.size(); ++i) {
            for (const char b : ReplacementBytes) {
                // Replacing a byte with itself would change nothing, so that case is skipped.
                if (full.at(i) == b)
                    continue;
                QByteArray body = full;
                body[i] = b;
                check(body);
                if (QTest::currentTestFailed())
                    return;
            }
            // Besides the replacements, each position is also tried with its byte removed and with
            // its byte doubled.
            check(QByteArray(full).remove(i, 1));
            check(QByteArray(full).insert(i, full.at(i)));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Random clean task lists: the reader takes each itself and reads it as the general path does.
    void settlesGeneratedCleanDocuments()
    {
        DocumentGenerator generator(20240611);
        // 1500 documents from the fixed seed. Every one must pass both the comparison and the
        // settled check.
        for (int i = 0; i < 1500; ++i) {
            const QByteArray body = generator.document(true);
            bool settled = false;
            compareWays(replyOf(200, body), &settled);
            if (QTest::currentTestFailed()) {
                qWarning().noquote() << "document:" << printable(body);
                return;
            }
            QVERIFY2(settled, qPrintable(printable(body)));
        }
    }

    // Random task lists with any value anywhere, then each with one random byte changed.
    void agreesOnGeneratedDocuments()
    {
        DocumentGenerator generator(7);
        // A separate generator chooses the byte to change, so mutations do not disturb the
        // document sequence.
        QRandomGenerator random(99);
        for (int i = 0; i < 3000; ++i) {
            const QByteArray body = generator.document(false);
            compareWays(replyOf(200, body));
            if (QTest::currentTestFailed()) {
                qWarning().noquote() << "document:" << printable(body);
                return;
            }
            // A position can only be drawn from a body with at least one byte.
            if (body.isEmpty())
                continue;
            QByteArray changed = body;
            // One position is overwritten with one byte drawn from ReplacementBytes.
            changed[random.bounded(qsizetype(0), body.size())] =
                ReplacementBytes.at(random.bounded(qsizetype(0), ReplacementBytes.size()));
            compareWays(replyOf(200, changed));
            if (QTest::currentTestFailed()) {
                qWarning().noquote() << "changed document:" << printable(changed);
                return;
            }
        }
    }

    // A long reply like the service's, read in one go: the list is whole and in order.
    void readsALongList()
    {
        QByteArray body = "{\"items\":[";
        // 5000 tasks, each with id i, a title built from a fixed prefix and i, and state done.
        for (int i = 0; i < 5000; ++i) {
            if (i)
                body += ',';
            body += "{\"id\":" + QByteArray::number(i) + ",\"title\":\"\xE7\xAC\xAC" + QByteArray::number(i)
                    + "\",\"state\":\"done\"}";
        }
        body += "]}";
        const std::optional<TaskListResponse> read = readTaskList(body);
        QVERIFY(read && read->items);
        QCOMPARE(read->items->size(), 5000);
        // The last record is checked to confirm the list is whole and in its original order.
        QCOMPARE(read->items->at(4999).id, 4999);
        QCOMPARE(read->items->at(4999).title, u"第4999"_s);
        // The long body must also come out the same both ways.
        compareWays(replyOf(200, body));
    }
};

// No GUI is needed here, so a core application runs the slots.
QTEST_GUILESS_MAIN(TaskListDecoderTest)
#include "tasklistdecodertest.moc"
