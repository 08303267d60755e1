#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class Hunspell;

// The words of the user's languages, one per process: the Hunspell
// dictionaries installed on the system (loaded on first use and kept), the
// user's personal word list (a plain text file under the application data
// folder, one word a line) and the words ignored for this run. Every editor's
// spelling underlines ask it.
class SpellChecker : public QObject
{
    Q_OBJECT
public:
    static SpellChecker *instance();
    ~SpellChecker() override;

    // The languages of the dictionaries found ("en_US", "de_DE", "fr", ...),
    // sorted. Searched in $DICPATH, the XDG data folders' "hunspell" and the
    // system's hunspell and myspell folders.
    static QStringList languages();
    // The system locale's dictionary, else English (United States), else the
    // first one found; empty without dictionaries.
    static QString defaultLanguage();
    // "English (United States)", "German (Germany)", "French".
    static QString languageName(const QString &language);
    static QString personalDictionaryPath();
    // The language chosen for a document on this computer, else defaultLanguage().
    static QString documentLanguage(const QString &documentId);
    static void rememberLanguage(const QString &documentId, const QString &language);

    // Whether word is spelt right in language: in its dictionary, the
    // personal list or ignored. Words of a language without a dictionary are.
    bool isCorrect(const QString &language, const QString &word);
    // Up to max suggestions, best first.
    QStringList suggestions(const QString &language, const QString &word, int max = 5);
    // Adds word to the personal list (and its file) for every language.
    void addToDictionary(const QString &word);
    // Accepts word in every language until the program ends.
    void ignoreAll(const QString &word);

Q_SIGNALS:
    // A word was added or ignored: underlines need checking again.
    void wordsChanged();

private:
    SpellChecker();
    struct Dictionary;
    Dictionary *dictionary(const QString &language);
    void readPersonal();

    QHash<QString, std::shared_ptr<Dictionary>> dictionaries;
    QSet<QString> personal;
    QSet<QString> ignored;
    bool personalRead = false;
};
