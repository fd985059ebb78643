// The source browser's search mask and field filters over library entries.
#include "gui/librarymatcher.h"

#include "gui/wildcard.h"

namespace {

QString Text(const char *cpText)
{
    return cpText != nullptr ? QString::fromUtf8(cpText) : QString();
}

} // namespace

clLibraryMatcher::clLibraryMatcher(const QString &strMask, const QRegExp &rxNewArtist,
                                   const QRegExp &rxNewPerformer, const QRegExp &rxNewAlbum)
    : bMask(!strMask.isEmpty()), rxArtist(rxNewArtist), rxPerformer(rxNewPerformer),
      rxAlbum(rxNewAlbum)
{
    // Passes reads neither the expressions nor the words when there is no mask.
    if (!bMask) return;
    // One such character makes the whole mask a single pattern, spaces included; it is then not
    // split into words.
    bWildcard = strMask.contains('*') || strMask.contains('?');
    if (bWildcard) {
        // A match somewhere inside a song is a match of the pattern
        // without its outer stars: the search then needs no backtracking
        // over them.
        QString strInside = strMask;
        // "*love*" gives "love" and "**a*b*" gives "a*b": inner stars stay. rxWhole keeps the
        // outer ones, because it has to span the entire field.
        while (strInside.startsWith('*'))
            strInside.remove(0, 1);
        while (strInside.endsWith('*'))
            strInside.chop(1);
        rxWhole.setPattern(QRegularExpression::anchoredPattern(wildcardPattern(strMask)));
        rxInside.setPattern(wildcardPattern(strInside));
        // The options are set before optimize(), since changing them afterwards would require
        // compiling again. Compiling here spares the first entry tested that cost.
        for (QRegularExpression *pExpression : {&rxWhole, &rxInside}) {
            pExpression->setPatternOptions(QRegularExpression::CaseInsensitiveOption);
            pExpression->optimize();
        }
    } else
        listWords = strMask.split(' ', Qt::SkipEmptyParts);
}

bool clLibraryMatcher::Whole(const QRegExp &rxFilter, const QString &strField)
{
    // The empty pattern is tested first because exactMatch would accept only an empty field for
    // it, hiding nearly everything while the filter is off.
    return rxFilter.pattern().isEmpty() || rxFilter.exactMatch(strField);
}

template <typename tTest>
bool clLibraryMatcher::AnySong(const clLibraryTree &Tree, clLibraryTree::tElement uDirectory,
                               const tTest &fnTest)
{
    // Only direct children count, so a song in a nested directory does not show its parent. A file
    // without a song is skipped, not tested as empty text.
    for (const clLibraryTree::tElement uChild : Tree.Children(uDirectory)) {
        if (!Tree.IsNamed(uChild, "file")) continue;
        const char *cpSong = Tree.Attribute(uChild, "song");
        if (cpSong != nullptr && fnTest(Text(cpSong))) return true;
    }
    return false;
}

bool clLibraryMatcher::Passes(const clLibraryTree &Tree, clLibraryTree::tElement uDirectory,
                              const QString &strArtist, const QString &strPerformer,
                              const QString &strAlbum) const
{
    // The filters are joined by "and" and count only here; once there is a mask they are ignored.
    if (!bMask)
        return Whole(rxArtist, strArtist) && Whole(rxPerformer, strPerformer) &&
               Whole(rxAlbum, strAlbum);
    if (bWildcard) {
        // The three fields are tried first, so the children are walked only when none of them
        // matches.
        if (rxWhole.match(strArtist).hasMatch() || rxWhole.match(strPerformer).hasMatch() ||
            rxWhole.match(strAlbum).hasMatch())
            return true;
        return AnySong(Tree, uDirectory, [this](const QString &strSong) {
            return rxInside.match(strSong).hasMatch();
        });
    }
    // One matching word is enough: "bob marley" also shows an entry that has only "marley". No
    // word is empty, as the split drops empty parts; an empty one would begin every text.
    for (const QString &strWord : listWords) {
        // A short word must begin the whole text, not just a word in it: "sky" finds "Skyline" but
        // not "Blue Sky". From four characters on it may stand anywhere: "love" finds "Glover".
        if (strWord.size() < 4) {
            // The word is taken as written: "c++" finds "C++ Blues".
            if (strArtist.startsWith(strWord, Qt::CaseInsensitive) ||
                strPerformer.startsWith(strWord, Qt::CaseInsensitive) ||
                strAlbum.startsWith(strWord, Qt::CaseInsensitive) ||
                AnySong(Tree, uDirectory, [&strWord](const QString &strSong) {
                    return strSong.startsWith(strWord, Qt::CaseInsensitive);
                }))
                return true;
        } else if (strArtist.contains(strWord, Qt::CaseInsensitive) ||
                   strPerformer.contains(strWord, Qt::CaseInsensitive) ||
                   strAlbum.contains(strWord, Qt::CaseInsensitive) ||
                   AnySong(Tree, uDirectory, [&strWord](const QString &strSong) {
                       return strSong.contains(strWord, Qt::CaseInsensitive);
                   })) {
            return true;
        }
    }
    // Also reached with a mask of spaces alone, which leaves no words and so shows nothing.
    return false;
}

void clLibraryMatcher::SetFilter(QRegExp &rxFilter, const QString &strText)
{
    // The expression is changed in place and keeps its former syntax, so each branch below sets
    // the syntax anew.
    rxFilter.setCaseSensitivity(Qt::CaseInsensitive);
    if (strText.isEmpty()) {
        rxFilter.setPatternSyntax(QRegExp::RegExp);
        rxFilter.setPattern(QString());
    } else if (strText.startsWith('#')) {
        // Whole still demands the full field: "#blue" fails on "Blue Sky", "#blue.*" matches it. A
        // lone "#" leaves an empty pattern, which is off.
        rxFilter.setPatternSyntax(QRegExp::RegExp);
        rxFilter.setPattern(strText.mid(1));
    } else {
        rxFilter.setPatternSyntax(QRegExp::Wildcard);
        rxFilter.setPattern(strText);
    }
}
