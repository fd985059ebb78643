#pragma once
// isURI: tells a network or file address ("http://host/x", "file:///x") from
// a local path for every place where a listener's name may hold a ':'.
#include <QString>

// True when the text has a scheme of at least two characters before its first
// ':' (a letter, then letters, digits, '+', '-' or '.'). A text starting with
// '/' is a local path even when it holds a ':', which Linux file names may; a
// one-character part ("c:x") is no scheme; an empty text is no URI.
bool isURI(const QString &strName);
