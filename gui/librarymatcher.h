#pragma once
// clLibraryMatcher: which library entries the source browser shows for its
// search mask and its three field filters (artist, performer, album).
#include <QRegExp>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "gui/dialogs/librarytree.h"

class clLibraryMatcher {
public:
    // The mask and the filters, prepared once per rebuild of the browser. The
    // filters are referred to, not copied: they must outlive the matcher.
    // An empty mask leaves the filters to decide; a mask with '*' or '?' is
    // a wildcard pattern; any other is words separated by spaces.
    clLibraryMatcher(const QString &strMask, const QRegExp &rxNewArtist,
                     const QRegExp &rxNewPerformer, const QRegExp &rxNewAlbum);

    // Whether the entry (a "directory" element of the tree, with its artist,
    // performer and album texts) is shown. Without a mask: every filter that
    // is on matches its whole field. With a wildcard mask: the pattern
    // matches the whole artist, performer or album, or somewhere inside the
    // "song" of one of its "file" children. With words: any word of fewer
    // than four characters begins one of those texts, or any longer word
    // stands inside one. Never case-sensitive.
    bool Passes(const clLibraryTree &Tree, clLibraryTree::tElement uDirectory,
                const QString &strArtist, const QString &strPerformer,
                const QString &strAlbum) const;

    // A field filter from its line: empty is off, '#' starts a regular
    // expression, anything else is a wildcard pattern; never case-sensitive.
    static void SetFilter(QRegExp &rxFilter, const QString &strText);

private:
    // An empty filter is off; any other must match the whole field.
    static bool Whole(const QRegExp &rxFilter, const QString &strField);
    // Whether a "song" attribute of the directory's "file" children passes.
    template <typename tTest>
    static bool AnySong(const clLibraryTree &Tree, clLibraryTree::tElement uDirectory,
                        const tTest &fnTest);

    bool bMask;
    bool bWildcard = false;
    QRegularExpression rxWhole;  // the whole field
    QRegularExpression rxInside; // somewhere inside a song
    QStringList listWords;
    const QRegExp &rxArtist;
    const QRegExp &rxPerformer;
    const QRegExp &rxAlbum;
};
