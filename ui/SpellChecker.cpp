/*
 * Answers spelling questions for every editor through one shared object. It finds Hunspell
 * .aff/.dic pairs in the dictionary folders and opens a language's dictionary on first use,
 * keeping it in a hash. Words are converted between QString and each dictionary's own byte
 * encoding. The personal word list is read from its file once, lazily, added to every dictionary
 * opened, and rewritten whole on each addition, while ignored words live only in memory.
 * addToDictionary and ignoreAll emit wordsChanged so that highlighters check again, and
 * per-document language choices are kept in QSettings under hex-encoded ids.
 */
#include "SpellChecker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextStream>

#include <hunspell.hxx>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

QStringList dictionaryFolders()
{
    // The search order is each DICPATH entry first, then every XDG data folder's hunspell
    // subfolder, then fixed system folders. removeDuplicates keeps the first occurrence, so an
    // earlier folder wins in affixFile.
    QStringList folders;
    const QString dicPath = qEnvironmentVariable("DICPATH");
    if (!dicPath.isEmpty())
        folders += dicPath.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    folders += QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("hunspell"),
                                         QStandardPaths::LocateDirectory);
    folders += {QStringLiteral("/usr/share/hunspell"), QStringLiteral("/usr/share/myspell"),
                QStringLiteral("/usr/share/myspell/dicts")};
    folders.removeDuplicates();
    return folders;
}

// The .aff file of language, or empty.
QString affixFile(const QString &language)
{
    // The first folder holding both the .aff and the .dic wins. An .aff file without its .dic is
    // passed over, so a later folder can still supply the pair.
    for (const QString &folder : dictionaryFolders()) {
        const QString aff = folder + QLatin1Char('/') + language + QStringLiteral(".aff");
        if (QFileInfo::exists(aff) && QFileInfo::exists(folder + QLatin1Char('/') + language + QStringLiteral(".dic")))
            return aff;
    }
    return {};
}

// Dictionaries write apostrophes as ASCII ones.
QString normalized(const QString &word)
{
    QString w = word;
    // U+2019 becomes the ASCII apostrophe, so "don’t" is looked up as "don't".
    w.replace(QChar(0x2019), QLatin1Char('\''));
    return w;
}

// Edits between a and b, a swap of neighbours counting as one.
int editDistance(const QString &a, const QString &b)
{
    // Fills a full (n+1)×(m+1) table where d[i][j] is the cost of turning a's first i characters
    // into b's first j. For example, "teh" to "the" costs 1 through the swap rule rather than 2
    // substitutions, since at i = j = 3 the swap of 'e' and 'h' adds 1 to d[1][1] = 0.
    const int n = int(a.size()), m = int(b.size());
    std::vector<std::vector<int>> d(size_t(n + 1), std::vector<int>(size_t(m + 1)));
    // Turning a prefix of i characters into nothing takes i deletions, and the next loop gives j
    // insertions the other way.
    for (int i = 0; i <= n; ++i)
        d[size_t(i)][0] = i;
    for (int j = 0; j <= m; ++j)
        d[0][size_t(j)] = j;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= m; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            int best = std::min({d[size_t(i - 1)][size_t(j)] + 1, d[size_t(i)][size_t(j - 1)] + 1,
                                 d[size_t(i - 1)][size_t(j - 1)] + cost});
            // The last two characters appear crossed in the other string, so one swap from
            // d[i-2][j-2] may beat the usual edits.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                best = std::min(best, d[size_t(i - 2)][size_t(j - 2)] + 1);
            d[size_t(i)][size_t(j)] = best;
        }
    }
    return d[size_t(n)][size_t(m)];
}

// Hunspell's order, with the likeliest typing slips first: the fewest edits,
// then the same letters in another order ("Teh" is "The"), then one word
// rather than two.
void rankSuggestions(const QString &word, QStringList &list)
{
    // The tuple compares lexicographically: edit distance first, then whether the letters are an
    // anagram, then whether the suggestion has a space. For example, word "Teh" sorts to "eht",
    // and so does "The", giving (1, 0, 0). stable_sort keeps Hunspell's own order among equal
    // ranks.
    const QString lower = word.toLower();
    QString sortedWord = lower;
    std::sort(sortedWord.begin(), sortedWord.end());
    const auto rank = [&](const QString &s) {
        const QString l = s.toLower();
        QString sorted = l;
        std::sort(sorted.begin(), sorted.end());
        return std::tuple<int, int, int>(editDistance(lower, l), sorted == sortedWord ? 0 : 1,
                                         s.contains(QLatin1Char(' ')) ? 1 : 0);
    };
    std::stable_sort(list.begin(), list.end(), [&](const QString &a, const QString &b) { return rank(a) < rank(b); });
}

} // namespace

// One loaded language: the Hunspell object plus converters for its declared encoding. Entries are
// held as shared_ptr in the hash, so a null entry can stand for a language whose files are absent.
struct SpellChecker::Dictionary
{
    std::unique_ptr<Hunspell> hunspell;
    QStringEncoder encode;
    QStringDecoder decode;

    // Every word given to Hunspell passes through here, so it reaches the dictionary in the
    // encoding the dictionary declared.
    std::string bytes(const QString &word) { return QByteArray(encode(word)).toStdString(); }
};

SpellChecker::SpellChecker() = default;
SpellChecker::~SpellChecker() = default;

SpellChecker *SpellChecker::instance()
{
    // Lives as long as the application, whose child it is.
    static QPointer<SpellChecker> checker;
    // QPointer clears itself when the object is deleted, so a later call creates a new checker
    // instead of returning a dangling pointer.
    if (!checker) {
        checker = new SpellChecker;
        checker->setParent(QCoreApplication::instance());
    }
    return checker;
}

QStringList SpellChecker::languages()
{
    QStringList found;
    // Every folder is scanned, and removeDuplicates lists a language once even when several
    // folders carry it.
    for (const QString &folder : dictionaryFolders()) {
        const QDir dir(folder);
        for (const QFileInfo &aff : dir.entryInfoList({QStringLiteral("*.aff")}, QDir::Files)) {
            // Hyphenation and thesaurus files share the folder: a language is a letter code.
            const QString name = aff.completeBaseName();
            if (name.isEmpty() || !name.at(0).isLetter() || name.startsWith(QLatin1String("hyph")))
                continue;
            if (dir.exists(name + QStringLiteral(".dic")))
                found.append(name);
        }
    }
    found.removeDuplicates();
    found.sort();
    return found;
}

QString SpellChecker::defaultLanguage()
{
    const QStringList all = languages();
    const QString system = QLocale::system().name();
    if (all.contains(system))
        return system;
    const QString english = QStringLiteral("en_US");
    if (all.contains(english))
        return english;
    // With no dictionaries at all, value(0) on the empty list yields an empty string.
    return all.value(0);
}

QString SpellChecker::languageName(const QString &language)
{
    const QLocale locale(language);
    // A code QLocale does not recognise gives QLocale::C and is shown as it stands.
    if (locale.language() == QLocale::C)
        return language;
    const QString name = QLocale::languageToString(locale.language());
    // A code without a territory, such as "fr", shows only the language name, even though QLocale
    // fills in a default territory for it.
    if (!language.contains(QLatin1Char('_')))
        return name;
    return QCoreApplication::translate("SpellChecker", "%1 (%2)")
        .arg(name, QLocale::territoryToString(locale.territory()));
}

QString SpellChecker::personalDictionaryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/dictionary.txt");
}

namespace {
QString documentLanguageKey(const QString &documentId)
{
    // Ids are the service's opaque strings: kept out of the settings' key syntax.
    return QStringLiteral("spelling/documentLanguages/") + QString::fromLatin1(documentId.toUtf8().toHex());
}
} // namespace

QString SpellChecker::documentLanguage(const QString &documentId)
{
    const QString chosen = QSettings().value(documentLanguageKey(documentId)).toString();
    // A stored language whose dictionary is not installed falls back to the default. languages()
    // rescans the folders on each call.
    return !chosen.isEmpty() && languages().contains(chosen) ? chosen : defaultLanguage();
}

void SpellChecker::rememberLanguage(const QString &documentId, const QString &language)
{
    QSettings().setValue(documentLanguageKey(documentId), language);
}

SpellChecker::Dictionary *SpellChecker::dictionary(const QString &language)
{
    if (language.isEmpty())
        return nullptr;
    // Hits include the null entries of languages without files, which return nullptr without
    // searching again.
    auto it = dictionaries.find(language);
    if (it != dictionaries.end())
        return it->get();
    // A language without a dictionary is remembered as such, so it is looked for once.
    std::shared_ptr<Dictionary> d;
    const QString aff = affixFile(language);
    if (!aff.isEmpty()) {
        d = std::make_shared<Dictionary>();
        // chopped(4) drops ".aff", so the .dic path is the one affixFile already checked.
        const QString dic = aff.chopped(4) + QStringLiteral(".dic");
        d->hunspell = std::make_unique<Hunspell>(QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData());
        // The encoding name comes from the dictionary's affix file. If Qt has no converter by that
        // name, both directions fall back to UTF-8.
        const QByteArray encoding = QByteArray::fromStdString(d->hunspell->get_dict_encoding());
        d->encode = QStringEncoder(encoding.constData());
        d->decode = QStringDecoder(encoding.constData());
        if (!d->encode.isValid() || !d->decode.isValid()) {
            d->encode = QStringEncoder(QStringEncoder::Utf8);
            d->decode = QStringDecoder(QStringDecoder::Utf8);
        }
        // The personal list must be loaded before its words go into this newly opened dictionary.
        // Dictionaries opened later get them the same way.
        readPersonal();
        for (const QString &word : std::as_const(personal))
            d->hunspell->add(d->bytes(word));
    }
    dictionaries.insert(language, d);
    return d.get();
}

void SpellChecker::readPersonal()
{
    // The flag is set before the file is tried, so a missing or unreadable file is not retried
    // during this run.
    if (std::exchange(personalRead, true))
        return;
    QFile file(personalDictionaryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QString line;
    while (in.readLineInto(&line)) {
        // Lines are trimmed and blank ones dropped, matching the trimming that addToDictionary
        // applies.
        line = line.trimmed();
        if (!line.isEmpty())
            personal.insert(line);
    }
}

bool SpellChecker::isCorrect(const QString &language, const QString &word)
{
    const QString w = normalized(word);
    // Ignored words are answered before any dictionary is loaded.
    if (ignored.contains(w))
        return true;
    Dictionary *d = dictionary(language);
    if (!d)
        return true;
    // personal is consulted only after dictionary(), because loading a dictionary is what reads
    // the personal list.
    if (personal.contains(w))
        return true;
    return d->hunspell->spell(d->bytes(w));
}

QStringList SpellChecker::suggestions(const QString &language, const QString &word, int max)
{
    Dictionary *d = dictionary(language);
    if (!d)
        return {};
    QStringList list;
    // The lookup uses the normalized word, but the ranking compares against the word as the caller
    // gave it.
    for (const std::string &s : d->hunspell->suggest(d->bytes(normalized(word))))
        list.append(QString(d->decode(QByteArray::fromStdString(s))));
    rankSuggestions(word, list);
    // mid returns fewer than max when Hunspell offers fewer, and returns all of them for a
    // negative max.
    return list.mid(0, max);
}

void SpellChecker::addToDictionary(const QString &word)
{
    const QString w = normalized(word).trimmed();
    if (w.isEmpty())
        return;
    // The file's words must be in memory before checking for a duplicate, since the whole set is
    // written back below.
    readPersonal();
    if (personal.contains(w))
        return;
    personal.insert(w);
    // Only dictionaries already open get the word here; the null entries of missing languages are
    // skipped.
    for (const auto &d : std::as_const(dictionaries)) {
        if (d)
            d->hunspell->add(d->bytes(w));
    }
    // The whole list again, so a half-written file never loses the words before.
    const QString path = personalDictionaryPath();
    // Creates the application data folder on first use, or QSaveFile could not open the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList words(personal.cbegin(), personal.cend());
    words.sort();
    // QSaveFile writes to a temporary file and replaces the list only on commit. If open fails,
    // the word stays accepted in memory for this run only, and the signal is still sent.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        // The words are written sorted, one per line with a final newline, which is the layout
        // readPersonal reads back.
        file.write(words.join(QLatin1Char('\n')).toUtf8() + '\n');
        file.commit();
    }
    emit wordsChanged();
}

void SpellChecker::ignoreAll(const QString &word)
{
    // Unlike addToDictionary, the word is not trimmed, and nothing is written to disk.
    const QString w = normalized(word);
    if (w.isEmpty() || ignored.contains(w))
        return;
    ignored.insert(w);
    emit wordsChanged();
}
