#include "task_list_decoder.h"

#include "utf8.h"

#include <array>
#include <cstring>

namespace {

// Containers nested deeper than this are left to the general path, whose JSON parser has a
// limit of its own (1024).
constexpr int MaxDepth = 256;

// A number whose text is at most this long, with an exponent of at most two digits, is
// always a finite double the JSON parser accepts (between 1e-161 and 1e162 unless zero).
// Longer numbers and larger exponents may overflow or underflow; they are left to it.
constexpr qsizetype MaxNumberLength = 64;

// About the smallest a task object is in a real reply; the items list is reserved for the
// number of such objects the rest of the body could hold, so it rarely has to grow. A list
// left with more than twice the room it needs (a reply with a few huge tasks) is shrunk.
constexpr qsizetype ExpectedTaskBytes = 128;

// Inside a string: everything but the closing quote, a backslash and the control characters
// (which JSON does not allow unescaped) can be copied as it is.
enum StringByte : unsigned char { Copied, Quote, Backslash, Control };

constexpr std::array<unsigned char, 256> stringBytes()
{
    std::array<unsigned char, 256> kinds{};
    for (int b = 0; b < 0x20; ++b)
        kinds[b] = Control;
    kinds['"'] = Quote;
    kinds['\\'] = Backslash;
    return kinds;
}
constexpr std::array<unsigned char, 256> StringBytes = stringBytes();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// With the name's length known at compile time the loop unrolls: no call per comparison.
template<size_t N>
bool sameKey(QByteArrayView key, const char (&name)[N])
{
    if (key.size() != qsizetype(N - 1))
        return false;
    for (size_t i = 0; i < N - 1; ++i) {
        if (key.data()[i] != name[i])
            return false;
    }
    return true;
}

// The raw text of a string between its quotes, already checked: valid escapes, valid UTF-8,
// no control characters.
struct StringSpan {
    const char *begin = nullptr;
    const char *end = nullptr;
    bool escaped = false; // holds at least one backslash escape
    bool ascii = true;    // holds only 7-bit bytes

    QByteArrayView bytes() const { return {begin, end - begin}; }
};

// A string with escapes, turned into UTF-16 as the JSON parser does it: every character as
// it is (a leading byte order mark too) and every \uXXXX as that one UTF-16 unit, so a
// surrogate pair stays a pair and a lone surrogate stays alone.
QString unescape(QByteArrayView raw)
{
    // No escape and no UTF-8 sequence has fewer bytes than the UTF-16 units it becomes.
    QString out(raw.size(), Qt::Uninitialized);
    char16_t *d = reinterpret_cast<char16_t *>(out.data());
    const auto *p = reinterpret_cast<const unsigned char *>(raw.data());
    const auto *end = p + raw.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b == '\\') {
            switch (p[1]) {
            case 'b': *d++ = u'\b'; break;
            case 'f': *d++ = u'\f'; break;
            case 'n': *d++ = u'\n'; break;
            case 'r': *d++ = u'\r'; break;
            case 't': *d++ = u'\t'; break;
            case 'u':
                *d++ = char16_t((hexValue(char(p[2])) << 12) | (hexValue(char(p[3])) << 8)
                                | (hexValue(char(p[4])) << 4) | hexValue(char(p[5])));
                p += 6;
                continue;
            default: *d++ = char16_t(p[1]); break; // '"', '\\' and '/'
            }
            p += 2;
        } else if (b < 0x80) {
            *d++ = b;
            ++p;
        } else if (b < 0xE0) {
            *d++ = char16_t(((b & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (b < 0xF0) {
            *d++ = char16_t(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            const char32_t c = (char32_t(b & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12)
                               | (char32_t(p[2] & 0x3F) << 6) | char32_t(p[3] & 0x3F);
            *d++ = QChar::highSurrogate(c);
            *d++ = QChar::lowSurrogate(c);
            p += 4;
        }
    }
    out.truncate(d - reinterpret_cast<const char16_t *>(out.constData()));
    return out;
}

QString toText(const StringSpan &s)
{
    if (s.escaped)
        return unescape(s.bytes());
    if (s.ascii)
        return QString::fromLatin1(s.bytes());
    return QString::fromUtf8(s.bytes()); // drops a leading byte order mark, as the parser does
}

std::optional<TaskStatus> statusNamed(QByteArrayView name)
{
    if (sameKey(name, "queued")) return TaskStatus::Queued;
    if (sameKey(name, "running")) return TaskStatus::Running;
    if (sameKey(name, "done")) return TaskStatus::Done;
    if (sameKey(name, "failed")) return TaskStatus::Failed;
    if (sameKey(name, "canceled")) return TaskStatus::Canceled;
    return std::nullopt;
}

enum class Number {
    Rejected, // not a number, or one the reader leaves to the general path
    Integer,  // a whole number of at most 18 digits, held exactly
    Other,    // any other number the JSON parser certainly accepts
};

// Reads the body strictly by the JSON grammar. Each function returns false as soon as it
// meets anything it does not settle; the whole read is then abandoned, never resumed.
class Reader {
public:
    explicit Reader(QByteArrayView body) : m_p(body.data()), m_end(body.data() + body.size()) {}

    bool document(TaskListResponse &out)
    {
        if (peek() != '{')
            return false; // also a leading byte order mark
        const bool read = object(1, [&](QByteArrayView key, int depth) {
            if (sameKey(key, "items"))
                return items(out.items, depth);
            if (sameKey(key, "running"))
                return integer(out.running);
            if (sameKey(key, "queued"))
                return integer(out.queued);
            return skipValue(depth);
        });
        peek();
        return read && m_p == m_end;
    }

private:
    const char *m_p;
    const char *m_end;

    // The next byte after white space, or 0 at the end (a NUL byte is never valid there).
    char peek()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
        return m_p < m_end ? *m_p : '\0';
    }

    bool consume(char c)
    {
        if (peek() != c)
            return false;
        ++m_p;
        return true;
    }

    bool literal(QByteArrayView word)
    {
        if (m_end - m_p < word.size() || std::memcmp(m_p, word.data(), size_t(word.size())) != 0)
            return false;
        m_p += word.size();
        return true;
    }

    // At the opening quote.
    bool string(StringSpan &s)
    {
        const char *p = m_p + 1;
        s.begin = p;
        unsigned seen = 0; // every byte or'ed in: bit 7 tells whether any is not ASCII
        for (;;) {
            while (p < m_end && StringBytes[static_cast<unsigned char>(*p)] == Copied)
                seen |= static_cast<unsigned char>(*p++);
            if (p == m_end)
                return false;
            switch (StringBytes[static_cast<unsigned char>(*p)]) {
            case Quote:
                s.end = p;
                s.ascii = !(seen & 0x80);
                m_p = p + 1;
                // Outside strings any byte above 0x7F is a syntax error, so checking the
                // strings checks the whole body.
                return s.ascii || isValidUtf8(s.bytes());
            case Backslash:
                s.escaped = true;
                if (m_end - p < 2)
                    return false;
                switch (p[1]) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    p += 2;
                    break;
                case 'u':
                    if (m_end - p < 6 || !isHex(p[2]) || !isHex(p[3]) || !isHex(p[4]) || !isHex(p[5]))
                        return false;
                    p += 6;
                    break;
                default:
                    return false; // the parser takes "\q" as "q"; no JSON writer sends it
                }
                break;
            default:
                return false; // a raw control character, which the parser lets through
            }
        }
    }

    Number number(qint64 &value)
    {
        const char *p = m_p;
        const bool negative = p < m_end && *p == '-';
        if (negative)
            ++p;
        const char *digits = p;
        if (p < m_end && *p == '0') {
            ++p;
        } else {
            while (p < m_end && isDigit(*p))
                ++p;
            if (p == digits)
                return Number::Rejected;
        }
        const qsizetype wholeDigits = p - digits;
        bool whole = true;
        if (p < m_end && *p == '.') {
            whole = false;
            const char *fraction = ++p;
            while (p < m_end && isDigit(*p))
                ++p;
            if (p == fraction)
                return Number::Rejected;
        }
        qsizetype exponentDigits = 0;
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            whole = false;
            ++p;
            if (p < m_end && (*p == '+' || *p == '-'))
                ++p;
            const char *exponent = p;
            while (p < m_end && isDigit(*p))
                ++p;
            exponentDigits = p - exponent;
            if (exponentDigits == 0)
                return Number::Rejected;
        }
        const qsizetype length = p - m_p;
        m_p = p;
        if (whole && wholeDigits <= 18) {
            qint64 v = 0;
            for (const char *d = digits; d < p; ++d)
                v = v * 10 + (*d - '0');
            value = negative ? -v : v;
            return Number::Integer;
        }
        return length <= MaxNumberLength && exponentDigits <= 2 ? Number::Other : Number::Rejected;
    }

    // At '{'. `member(key, depth)` reads the value after each key's colon.
    template<typename Member>
    bool object(int depth, Member &&member)
    {
        if (depth > MaxDepth)
            return false;
        ++m_p;
        if (consume('}'))
            return true;
        do {
            StringSpan key;
            if (peek() != '"' || !string(key))
                return false;
            // Names are compared after undoing escapes, and a JSON object treats a name that
            // opens with a byte order mark inconsistently (listed without it, found by
            // neither form); both are left to the general path.
            if (key.escaped || (!key.ascii && key.bytes().startsWith("\xEF\xBB\xBF")))
                return false;
            if (!consume(':') || !member(key.bytes(), depth))
                return false;
        } while (consume(','));
        return consume('}');
    }

    // At '['. `element(depth)` reads each element.
    template<typename Element>
    bool array(int depth, Element &&element)
    {
        if (depth > MaxDepth)
            return false;
        ++m_p;
        if (consume(']'))
            return true;
        do {
            if (!element(depth))
                return false;
        } while (consume(','));
        return consume(']');
    }

    // Checks a value that is not kept. `depth` is that of the container holding it.
    bool skipValue(int depth)
    {
        switch (peek()) {
        case '"': {
            StringSpan s;
            return string(s);
        }
        case '{':
            return object(depth + 1, [this](QByteArrayView, int d) { return skipValue(d); });
        case '[':
            return array(depth + 1, [this](int d) { return skipValue(d); });
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: {
            qint64 unused;
            return number(unused) != Number::Rejected;
        }
        }
    }

    // The kept fields: null gives nothing, another type than the field's is left to the
    // general path, which raises the DecodeError (unless a later duplicate key replaces it).
    bool integer(std::optional<qint64> &out)
    {
        if (peek() == 'n') {
            out.reset();
            return literal("null");
        }
        qint64 value;
        if (number(value) != Number::Integer)
            return false; // fractions and exponents are converted by the general path
        out = value;
        return true;
    }

    bool text(std::optional<QString> &out)
    {
        switch (peek()) {
        case '"': {
            StringSpan s;
            if (!string(s))
                return false;
            out = toText(s);
            return true;
        }
        case 'n':
            out.reset();
            return literal("null");
        default:
            return false;
        }
    }

    bool boolean(std::optional<bool> &out)
    {
        switch (peek()) {
        case 't': out = true; return literal("true");
        case 'f': out = false; return literal("false");
        case 'n': out.reset(); return literal("null");
        default: return false;
        }
    }

    bool state(std::optional<TaskStatus> &out)
    {
        if (peek() != '"') {
            out.reset();
            return peek() == 'n' && literal("null");
        }
        StringSpan s;
        if (!string(s))
            return false;
        out = s.ascii && !s.escaped ? statusNamed(s.bytes()) : taskStatusFrom(toText(s));
        return true;
    }

    // Dropped fields that must still have their type: text, or a number.
    bool dropText()
    {
        StringSpan s;
        return peek() == '"' ? string(s) : peek() == 'n' && literal("null");
    }

    bool dropNumber()
    {
        if (peek() == 'n')
            return literal("null");
        qint64 unused;
        return number(unused) != Number::Rejected;
    }

    bool items(std::optional<QList<DownloadTask>> &out, int depth)
    {
        if (peek() == 'n') {
            out.reset();
            return literal("null");
        }
        if (peek() != '[')
            return false;
        QList<DownloadTask> list;
        list.reserve((m_end - m_p) / ExpectedTaskBytes);
        const bool read = array(depth + 1, [&](int d) {
            // An element that is not an object is the general path's DecodeError.
            return peek() == '{' && task(list.emplace_back(), d);
        });
        if (!read)
            return false;
        if (list.capacity() > 2 * list.size() + 16)
            list.squeeze();
        out = std::move(list);
        return true;
    }

    bool task(DownloadTask &t, int depth)
    {
        return object(depth + 1, [&](QByteArrayView key, int d) {
            if (sameKey(key, "id")) {
                std::optional<qint64> id;
                if (!integer(id))
                    return false;
                t.id = id.value_or(0);
                return true;
            }
            if (sameKey(key, "book_id")) return dropText();
            if (sameKey(key, "title")) return text(t.title);
            if (sameKey(key, "author")) return text(t.author);
            if (sameKey(key, "format")) return text(t.format);
            if (sameKey(key, "state")) return state(t.state);
            if (sameKey(key, "username")) return text(t.username);
            if (sameKey(key, "created_at")) return dropNumber();
            if (sameKey(key, "position")) return integer(t.position);
            if (sameKey(key, "progress")) return progress(t.progress, d);
            if (sameKey(key, "download_url")) return text(t.downloadUrl);
            if (sameKey(key, "expired")) return boolean(t.expired);
            if (sameKey(key, "error")) return text(t.error);
            return skipValue(d);
        });
    }

    // Anything but an object is no progress at all, never a failure.
    bool progress(std::optional<TaskProgress> &out, int depth)
    {
        if (peek() != '{') {
            out.reset();
            return skipValue(depth);
        }
        TaskProgress p;
        const bool read = object(depth + 1, [&](QByteArrayView key, int d) {
            if (sameKey(key, "chapter_total")) return integer(p.chapterTotal);
            if (sameKey(key, "saved_chapters")) return integer(p.savedChapters);
            if (sameKey(key, "phase")) return text(p.phase);
            return skipValue(d);
        });
        if (!read)
            return false;
        out = std::move(p);
        return true;
    }
};

} // namespace

std::optional<TaskListResponse> readTaskList(QByteArrayView body)
{
    TaskListResponse out;
    if (!Reader(body).document(out))
        return std::nullopt;
    return out;
}

TaskListResponse decodeTaskList(const HttpReply &reply)
{
    if (reply.status >= 200 && reply.status <= 299) {
        if (std::optional<TaskListResponse> list = readTaskList(reply.body))
            return std::move(*list);
    }
    return ApiService::decode(reply, &TaskListResponse::fromJson);
}
