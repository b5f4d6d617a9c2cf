/*
 * Generates repeatable chapter titles and chapter text for catalogue books from fixed templates.
 * fill replaces the {h}, {f} and {p} markers with the book's hero, friend_ and place. seedFor
 * hashes the book id and an index into a 32-bit seed, so the same book and chapter always yield
 * the same words. Titles use the seed for index -1 to pick a starting word; text uses the
 * chapter's own seed.
 */
#include "catalogue.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// {h} hero, {f} friend, {p} place.
const char16_t *const kSentences[] = {
    u"天刚蒙蒙亮，{h}便推开了{p}那扇吱呀作响的木门。",
    u"{f}倚在墙边，似笑非笑地看着{h}，半晌才开口。",
    u"风从{p}的尽头吹过来，带着一股说不清的潮湿气味。",
    u"{h}没有回答，只是把那封信又仔细折好，放回怀里。",
    u"“你真的想好了？”{f}压低了声音问道。",
    u"远处传来几声犬吠，很快又被夜色吞没。",
    u"{h}忽然想起多年前的一个下午，那时{p}还不是现在这个样子。",
    u"桌上的茶早已凉透，谁也没有心思再去续上一壶。",
    u"{f}从袖中取出一张泛黄的纸，上面只写着三个字。",
    u"雨越下越大，{p}的石板路上积起了一个个小水洼。",
    u"{h}深吸一口气，终于下定了决心。",
    u"“别急，”{f}摆摆手，“事情总要一件一件来。”",
    u"那一夜，{h}几乎没有合眼，脑子里反复回响着那句话。",
    u"街角的灯笼忽明忽暗，映得人影在墙上晃来晃去。",
    u"{f}笑了笑，笑容里却藏着一丝{h}读不懂的东西。",
    u"第二天一早，{p}的消息就传遍了大街小巷。",
    u"{h}低头看着自己的手，掌心里还留着昨夜的伤痕。",
    u"有些路注定只能一个人走，{h}比谁都清楚这一点。",
    u"{f}把门关紧，又侧耳听了听外面的动静，这才坐下。",
    u"谁也没有想到，转机会在这样一个平常的日子里出现。",
    u"{h}沿着小路一直往前走，直到{p}的轮廓消失在身后。",
    u"“我记得你说过，”{h}轻声道，“总有一天会回来。”",
    u"屋檐下挂着的风铃叮当作响，像是在替谁说话。",
    u"{f}沉默良久，最终只是点了点头。",
    u"太阳落山的时候，{p}染上了一层淡淡的金色。",
    u"这一切，{h}都默默记在了心里。",
};

const char16_t *const kTitleWords[] = {
    u"初入{p}", u"夜雨", u"旧信", u"山路", u"重逢", u"迷局", u"归途", u"灯下", u"来客", u"暗流",
    u"誓约",    u"长夜", u"破晓", u"残卷", u"风声", u"故人", u"远行", u"对弈", u"秘密", u"转机",
    u"余烬",    u"晚照", u"渡口", u"惊变", u"回声", u"约定", u"星火", u"离别", u"真相", u"新生",
};

QString fill(const char16_t *pattern, const Book &book)
{
    QString text = QString::fromUtf16(pattern);
    text.replace(u"{h}"_s, book.hero);
    text.replace(u"{f}"_s, book.friend_);
    text.replace(u"{p}"_s, book.place);
    return text;
}

// Hashes, for example, "X#3" for book "X", chapter 3, and takes the first four digest bytes with
// digest[0] as the lowest byte.
quint32 seedFor(const Book &book, int index)
{
    const QByteArray digest = QCryptographicHash::hash((book.id + u'#' + QString::number(index)).toUtf8(),
                                                       QCryptographicHash::Sha1);
    return static_cast<quint32>(static_cast<unsigned char>(digest[0]))
           | static_cast<quint32>(static_cast<unsigned char>(digest[1])) << 8
           | static_cast<quint32>(static_cast<unsigned char>(digest[2])) << 16
           | static_cast<quint32>(static_cast<unsigned char>(digest[3])) << 24;
}

const QString kChineseDigits[] = {u"零"_s, u"一"_s, u"二"_s, u"三"_s, u"四"_s,
                                  u"五"_s, u"六"_s, u"七"_s, u"八"_s, u"九"_s};

// Tens digit 1 is dropped and a zero units digit is omitted: 10 gives 十, 23 gives 二十三, 30 gives
// 三十.
QString chineseNumber(int n) // 1 to 99
{
    if (n < 10)
        return kChineseDigits[n];
    const QString tens = n / 10 == 1 ? QString() : kChineseDigits[n / 10];
    return tens + u"十"_s + (n % 10 ? kChineseDigits[n % 10] : QString());
}

} // namespace

QString Catalogue::chapterTitle(const Book &book, int index)
{
    constexpr int words = int(std::size(kTitleWords));
    // Consecutive chapters never share a title word: step through the list by a book-specific stride.
    const int start = static_cast<int>(seedFor(book, -1) % words);
    // With 30 words and step 7, which share no factor, all 30 words come up before any repeats.
    // Start 5 gives words 5, 12, 19 for chapters 0 to 2, and (5 + 28) % 30 = 3 for chapter 4.
    const int word = (start + index * 7) % words;
    // The index is 0-based, so chapter 0 is titled 第一章.
    return u"第%1章 %2"_s.arg(chineseNumber(index + 1), fill(kTitleWords[word], book));
}

QString Catalogue::chapterText(const Book &book, int index)
{
    // Each chapter has its own seed, so its text does not depend on which chapters were generated
    // before it.
    QRandomGenerator rng(seedFor(book, index));
    constexpr int count = int(std::size(kSentences));
    QStringList paragraphs;
    // bounded(5) yields 0 to 4, so a chapter has 8 to 12 paragraphs.
    const int paragraphCount = 8 + rng.bounded(5);
    for (int p = 0; p < paragraphCount; ++p) {
        QString paragraph;
        // There are 3 to 5 sentences per paragraph, drawn with replacement, so a sentence may
        // repeat.
        const int sentenceCount = 3 + rng.bounded(3);
        for (int s = 0; s < sentenceCount; ++s)
            paragraph += fill(kSentences[rng.bounded(count)], book);
        paragraphs << paragraph;
    }
    return paragraphs.join(u'\n');
}

} // namespace devservice
